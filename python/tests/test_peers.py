"""Converged fits agree with scikit-learn's on the same objective."""

import numpy as np
import pytest
from sklearn.linear_model import Lasso, lasso_path
from sklearn.preprocessing import StandardScaler

import morvane
from conftest import regression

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
    morvane.lasso(X, r, beta, lam, **CONVERGED)
    np.testing.assert_allclose(beta, sklearn_lasso(lam, X, y), rtol=0, atol=AGREE)
    np.testing.assert_allclose(r, y - X @ beta, rtol=0, atol=1e-12)


def test_wlasso_matches_sklearn_with_sample_weights(rng):
    # scikit-learn minimises (1/(2*sum w))*sum w_i*(y_i - x_i b)^2 + alpha*|b|_1,
    # which is wlasso's objective divided by sum w when every lam_j = alpha*sum w.
    X, y, w = regression(rng, 80, 8)
    alpha = 0.05
    beta, r = np.zeros(8), y.copy()
    morvane.wlasso(X, w, r, beta, alpha * w.sum(), **CONVERGED)
    np.testing.assert_allclose(beta, sklearn_lasso(alpha, X, y, sample_weight=w), rtol=0,
                               atol=AGREE)


def test_lasso_path_matches_sklearn_on_the_original_scale(rng):
    X, y, _ = regression(rng, 100, 6)
    X = np.column_stack([X, np.full(100, 0.1)])   # a constant column: coefficient 0 throughout
    path = morvane.lasso_path(X, y, n_lambdas=20, lambda_min_ratio=1e-3, **CONVERGED)

    scaler = StandardScaler().fit(X)
    Xs, yc = scaler.transform(X), y - y.mean()
    alphas, coefs, _ = lasso_path(Xs, yc, eps=1e-3, n_alphas=20, tol=1e-12, max_iter=1_000_000)
    np.testing.assert_allclose(path.lambdas, alphas, rtol=1e-12)
    np.testing.assert_allclose(path.coef * scaler.scale_[:, None], coefs, rtol=0, atol=AGREE)
    np.testing.assert_allclose(X @ path.coef + path.intercept, Xs @ coefs + y.mean(),
                               rtol=0, atol=1e-5)
    assert np.all(path.coef[-1] == 0)


def test_lasso_path_starts_at_the_smallest_penalty_that_zeroes_everything(rng):
    X, y, _ = regression(rng, 60, 5)
    path = morvane.lasso_path(X, y, n_lambdas=3)
    assert np.all(path.coef[:, 0] == 0) and path.intercept[0] == y.mean()
    below = morvane.lasso_path(X, y, n_lambdas=2, lambda_min_ratio=1 - 1e-9)
    assert np.count_nonzero(below.coef[:, 1]) == 1
