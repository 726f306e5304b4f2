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


# ---- The other families' estimators against scikit-learn's ----

def unit_sd(y, w=None):
    """y over its (weighted, 1/n) standard deviation: where glmnet's gaussian
    ridge term, divided by that deviation, is scikit-learn's."""
    mean = np.average(y, weights=w)
    return y / np.sqrt(np.average((y - mean) ** 2, weights=w))


@pytest.mark.parametrize("l1_ratio, weighted", [(0.3, False), (0.7, True), (0.05, True)])
def test_elastic_net_matches_sklearns_where_the_objectives_agree(rng, l1_ratio, weighted):
    X, y, w = shifted_regression(rng, 80, 8)
    w = w if weighted else None
    y = unit_sd(y, w)
    ours = morvane.ElasticNet(alpha=0.05, l1_ratio=l1_ratio, **TIGHT).fit(X, y, sample_weight=w)
    theirs = sk.ElasticNet(alpha=0.05, l1_ratio=l1_ratio, **TIGHT).fit(X, y, sample_weight=w)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)
    assert abs(ours.intercept_ - theirs.intercept_) < AGREE


def test_elastic_net_ridge_term_is_glmnets_over_the_deviation_of_y(rng):
    # On any y, the fit is scikit-learn's with the l2 part over sd(y).
    X, y, _ = shifted_regression(rng, 80, 8)
    ours = morvane.ElasticNet(alpha=0.05, l1_ratio=0.4, **TIGHT).fit(X, 3 * y)
    l1, l2 = 0.05 * 0.4, 0.05 * 0.6 / np.std(3 * y)
    theirs = sk.ElasticNet(alpha=l1 + l2, l1_ratio=l1 / (l1 + l2), **TIGHT).fit(X, 3 * y)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)


def test_elastic_net_cv_picks_the_best_pair_and_keeps_its_fit(rng):
    X, y, _ = shifted_regression(rng, 90, 8)
    model = morvane.ElasticNetCV(l1_ratio=[0.2, 0.6, 1.0], cv=3, n_alphas=15,
                                 tol=1e-10).fit(X, y)
    best = [cv.cv_mean[cv.index_min] for cv in model.cv_paths_]
    assert model.l1_ratio_ == [0.2, 0.6, 1.0][int(np.argmin(best))]
    assert model.alphas_.shape == (3, 15) and model.mse_path_.shape == (3, 15, 3)
    alone = morvane.ElasticNet(alpha=model.alpha_, l1_ratio=model.l1_ratio_, tol=1e-10).fit(X, y)
    np.testing.assert_allclose(model.coef_, alone.coef_, atol=1e-6)
    one = morvane.ElasticNetCV(l1_ratio=0.6, cv=3, n_alphas=15, tol=1e-10).fit(X, y)
    assert one.alphas_.shape == (15,) and one.mse_path_.shape == (15, 3)
    assert np.array_equal(one.alphas_, model.alphas_[1])


def classification(rng, n=120, classes=2):
    X = rng.normal(size=(n, 5))
    scores = X[:, :classes] + rng.normal(size=(n, classes))
    if classes == 2:
        return X, (scores[:, 0] - scores[:, 1] > 0).astype(int)
    return X, np.argmax(scores, axis=1)


@pytest.mark.parametrize("classes", [2, 3])
@pytest.mark.parametrize("penalty, extra", [
    ("l1", {}), ("l2", {}),
    ("elasticnet", {"l1_ratio": 0.4}),
], ids=["l1", "l2", "elasticnet"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "sample-weight"])
def test_logistic_regression_matches_sklearns_saga(rng, classes, penalty, extra, weighted):
    X, y = classification(rng, classes=classes)
    w = rng.uniform(0.5, 2.0, size=len(y)) if weighted else None
    params = dict(penalty=penalty, C=0.5, tol=1e-12, max_iter=1_000_000, **extra)
    ours = morvane.LogisticRegression(**params).fit(X, y, sample_weight=w)
    theirs = sk.LogisticRegression(solver="saga", **params).fit(X, y, sample_weight=w)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=1e-5)
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, rtol=0, atol=1e-5)
    np.testing.assert_allclose(ours.predict_proba(X), theirs.predict_proba(X), atol=1e-5)
    np.testing.assert_allclose(ours.decision_function(X), theirs.decision_function(X),
                               atol=1e-5)
    assert np.array_equal(ours.predict(X), theirs.predict(X))


def test_logistic_regression_takes_any_labels_and_keeps_them(rng):
    X, y = classification(rng, classes=3)
    labels = np.array(["low", "mid", "high"])[y]
    model = morvane.LogisticRegression(penalty="l1", C=0.5).fit(X, labels)
    assert list(model.classes_) == ["high", "low", "mid"]
    assert model.coef_.shape == (3, 5) and model.intercept_.shape == (3,)
    assert set(model.predict(X)) <= set(labels)
    codes = morvane.LogisticRegression(penalty="l1", C=0.5).fit(X, np.searchsorted(
        model.classes_, labels))
    assert np.array_equal(model.coef_, codes.coef_)


def test_logistic_regression_cv_keeps_the_full_data_fit_at_the_chosen_c(rng):
    X, y = classification(rng)
    model = morvane.LogisticRegressionCV(Cs=[10.0, 0.01, 1.0, 0.1], cv=4, penalty="l1",
                                         tol=1e-10).fit(X, y)
    assert np.array_equal(model.Cs_, [0.01, 0.1, 1.0, 10.0])
    assert model.C_.shape == (1,) and model.C_[0] == model.Cs_[model.cv_.index_min]
    alone = morvane.LogisticRegression(penalty="l1", C=model.C_[0], tol=1e-10).fit(X, y)
    np.testing.assert_allclose(model.coef_, alone.coef_, atol=1e-6)
    auc = morvane.LogisticRegressionCV(Cs=5, cv=4, scoring="auc").fit(X, y)
    assert auc.cv_.measure == "auc" and auc.cv_mean_[auc.cv_.index_min] == auc.cv_mean_.max()


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "sample-weight"])
def test_poisson_regressor_matches_sklearns(rng, weighted):
    X = rng.normal(size=(100, 4))
    y = rng.poisson(np.exp(0.5 * X[:, 0] - 0.3 * X[:, 1]))
    w = rng.uniform(0.5, 2.0, size=100) if weighted else None
    ours = morvane.PoissonRegressor(alpha=0.1, tol=1e-12, max_iter=100_000).fit(
        X, y, sample_weight=w)
    theirs = sk.PoissonRegressor(alpha=0.1, tol=1e-12, max_iter=100_000).fit(
        X, y, sample_weight=w)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, rtol=0, atol=AGREE)
    assert abs(ours.intercept_ - theirs.intercept_) < AGREE
    np.testing.assert_allclose(ours.predict(X), theirs.predict(X), rtol=AGREE)


def test_multinomial_elastic_net_meets_its_certificate():
    # On these data glmnet and scikit-learn's saga agree on the optimum.
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120, 5))
    rng.uniform(size=120)
    y = np.argmax(X[:, :3] + rng.normal(size=(120, 3)), axis=1)
    model = morvane.LogisticRegression("elasticnet", C=0.5, l1_ratio=0.4, tol=1e-12,
                                       max_iter=1_000_000).fit(X, y)
    assert model.path_.converged.all() and model.path_.kkt[0] < 1e-6
