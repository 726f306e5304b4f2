"""Converged fits agree with scikit-learn's on the same objective."""

import numpy as np
import pytest
import sklearn.linear_model as sk
from sklearn.linear_model import Lasso
from sklearn.model_selection import KFold
from sklearn.preprocessing import StandardScaler

import morvane
from conftest import regression, shifted_regression

AGREE = 1e-6
CONVERGED = {"maxit": 100_000, "tol": 1e-13}


def standardised_problem(rng, n=80, p=8):
    """Columns with mean 0 and (1/n)*sum x^2 = 1, and a centred y, by scikit-learn."""
    X, y, w = regression(rng, n, p)
    return np.asfortranarray(StandardScaler().fit_transform(X)), y - y.mean(), w


def sklearn_lasso(alpha, X, y, **fit):
    model = Lasso(alpha=alpha, fit_intercept=False, tol=1e-12, max_iter=1_000_000)
    return model.fit(X, y, **fit).coef_


@pytest.mark.parametrize("lam", [0.01, 0.1, 0.5])
def test_lasso_matches_sklearn(rng, lam):
    X, y, _ = standardised_problem(rng)
    beta, r = np.zeros(X.shape[1]), y.copy()
    morvane.kernels.lasso(X, r, beta, lam, **CONVERGED)
    np.testing.assert_allclose(beta, sklearn_lasso(lam, X, y), rtol=0, atol=AGREE)
    np.testing.assert_allclose(r, y - X @ beta, rtol=0, atol=1e-12)


def test_wlasso_matches_sklearn_with_sample_weights(rng):
    # scikit-learn minimises (1/(2*sum w))*sum w_i*(y_i - x_i b)^2 + alpha*|b|_1,
    # which is wlasso's objective divided by sum w when every lam_j = alpha*sum w.
    X, y, w = regression(rng, 80, 8)
    alpha = 0.05
    beta, r = np.zeros(8), y.copy()
    morvane.kernels.wlasso(X, w, r, beta, alpha * w.sum(), **CONVERGED)
    np.testing.assert_allclose(beta, sklearn_lasso(alpha, X, y, sample_weight=w), rtol=0,
                               atol=AGREE)


# The engine on scikit-learn's objective: standardize=False and lambda = alpha.
SKLEARN_OBJECTIVE = {"standardize": False, "tol": 1e-16, "max_sweeps": 1_000_000}
TIGHT = {"tol": 1e-14, "max_iter": 1_000_000}


@pytest.mark.parametrize("fit_intercept", [True, False])
def test_lasso_path_on_sklearns_grid_matches_sklearn_lasso_path(rng, fit_intercept):
    X, y, _ = shifted_regression(rng, 90, 7)
    path = morvane.fit_path(X, y, n_lambdas=25, lambda_min_ratio=1e-3, early_stop=False,
                              fit_intercept=fit_intercept, **SKLEARN_OBJECTIVE)
    if fit_intercept:   # scikit-learn's lasso_path fits no intercept: centre by hand
        Xc, yc = X - X.mean(axis=0), y - y.mean()
    else:
        Xc, yc = X, y
    alphas, coefs, _ = sk.lasso_path(Xc, yc, eps=1e-3, n_alphas=25, tol=1e-14,
                                     max_iter=1_000_000)
    np.testing.assert_allclose(path.lambdas, alphas, rtol=1e-12)
    np.testing.assert_allclose(path.coef, coefs, rtol=0, atol=AGREE)
    want_intercept = y.mean() - X.mean(axis=0) @ coefs if fit_intercept else 0 * alphas
    np.testing.assert_allclose(path.intercept, want_intercept, rtol=0, atol=AGREE)


def test_weighted_path_matches_sklearn_lasso_with_sample_weight(rng):
    X, y, w = shifted_regression(rng, 70, 6)
    lambdas = np.array([0.5, 0.1, 0.02])
    path = morvane.fit_path(X, y, weights=w, lambdas=lambdas, **SKLEARN_OBJECTIVE)
    for k, alpha in enumerate(lambdas):
        want = Lasso(alpha=alpha, tol=1e-14, max_iter=1_000_000).fit(X, y, sample_weight=w)
        np.testing.assert_allclose(path.coef[:, k], want.coef_, rtol=0, atol=AGREE)
        assert abs(path.intercept[k] - want.intercept_) < AGREE


@pytest.mark.parametrize("options", [
    {},
    {"fit_intercept": False},
    {"weights": True},
    {"alpha": 0.01},
], ids=["plain", "no-intercept", "sample-weight", "small-alpha"])
def test_lasso_estimator_matches_sklearns(rng, options):
    X, y, w = shifted_regression(rng, 80, 10)
    options = dict(options)
    fit = {"sample_weight": w} if options.pop("weights", False) else {}
    params = {"alpha": 0.2, **options, **TIGHT}
    ours = morvane.Lasso(**params).fit(X, y, **fit)
    theirs = Lasso(**params).fit(X, y, **fit)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)
    assert abs(ours.intercept_ - theirs.intercept_) < AGREE
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=0, atol=10 * AGREE)
    assert abs(ours.score(X, y) - theirs.score(X, y)) < AGREE


def test_default_tol_is_scikit_learns_criterion_certified(rng):
    # At scikit-learn's default tol a fit is certified to what scikit-learn
    # stops at: a duality gap of at most tol * ||y - mean(y)||^2 / n, i.e.
    # twice tol over the null objective; its objective is that close to the
    # optimum's.
    X, y, _ = shifted_regression(rng, 80, 10)
    ours = morvane.Lasso(alpha=0.05).fit(X, y)
    exact = Lasso(alpha=0.05, **TIGHT).fit(X, y)

    def objective(model):
        r = y - model.predict(X)
        return r @ r / (2 * len(y)) + 0.05 * np.abs(model.coef_).sum()

    null = np.mean((y - y.mean()) ** 2) / 2
    assert ours.path_.gap[0] <= 2 * 1e-4
    assert (objective(ours) - objective(exact)) / null <= ours.path_.gap[0] + 1e-12


SHUFFLED_SPLITS = list(KFold(3, shuffle=True, random_state=0).split(np.zeros((120, 1))))


@pytest.mark.parametrize("cv", [5, KFold(4), SHUFFLED_SPLITS], ids=["int", "KFold", "splits"])
def test_lasso_cv_matches_sklearns(rng, cv):
    X, y, _ = shifted_regression(rng, 120, 12)
    ours = morvane.LassoCV(cv=cv, n_alphas=30, **TIGHT).fit(X, y)
    theirs = sk.LassoCV(cv=cv, n_alphas=30, **TIGHT).fit(X, y)
    np.testing.assert_allclose(ours.alphas_, theirs.alphas_, rtol=1e-12)
    # Equal folds (120 rows): the engine's weighted mean is scikit-learn's mean.
    np.testing.assert_allclose(ours.mse_path_, theirs.mse_path_, rtol=AGREE)
    np.testing.assert_allclose(ours.cv_mean_, theirs.mse_path_.mean(axis=1), rtol=AGREE)
    assert ours.alpha_ == pytest.approx(theirs.alpha_, rel=1e-12)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)
    assert abs(ours.intercept_ - theirs.intercept_) < AGREE
