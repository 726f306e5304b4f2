"""The bindings give the library's documented results, to the bit."""

import math
import warnings

import numpy as np
import pytest

import morvane
from conftest import regression, standardised


def ref_soft(z, lam):
    t = abs(z) - lam
    if t < 0:
        return 0.0
    return z - lam if z > 0 else z + lam


def ref_fit(X, w, r, beta, lambdas, maxit, tol):
    """The documented sweeps in plain Python floats (binary64, each operation
    rounded on its own, rows ascending): lasso when w is None, else Wlasso.
    Returns r, beta, and the sweeps run and the last sweep's largest change."""
    n, p = X.shape
    columns = [[float(v) for v in X[:, j]] for j in range(p)]
    r, beta = [float(v) for v in r], [float(v) for v in beta]
    sweeps = 0
    while True:
        max_change = 0.0
        for j, x in enumerate(columns):
            old, s, t = beta[j], 0.0, 0.0
            for i in range(n):
                r[i] = old * x[i] + r[i]
                if w is None:
                    s = s + r[i] * x[i]
                else:
                    s = s + (r[i] * w[i]) * x[i]
                    t = t + (w[i] * x[i]) * x[i]
            if w is None:
                b = ref_soft(s / n, lambdas[j])
            else:
                b = ref_soft(s, lambdas[j]) / t if t != 0 else 0.0
            change = abs(b - old)
            max_change = change if change >= max_change or max_change != max_change else max_change
            beta[j] = b
            for i in range(n):
                r[i] = r[i] - b * x[i]
        sweeps += 1
        if not (max_change > tol and sweeps < maxit):
            return np.array(r), np.array(beta), sweeps, max_change


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("weighted, lam, maxit, tol", [
    (False, 0.1, 50, 1e-12),          # converges on the tolerance
    (False, 0.0, 3, -1.0),            # negative tol: exactly maxit sweeps
    (False, 0.3, 40, math.nan),       # NaN tol: one sweep
    (False, 0.0, 2, 1e-12),           # maxit ends the fit before the tolerance is met
    (True, 4.0, 50, 1e-12),           # one penalty for every coefficient
    (True, [0.0, 9.0, 2.0, 30.0, 1.0], 50, 1e-12),  # per coefficient, one unpenalised
])
def test_in_place_results_and_report_match_the_documented_sweeps(rng, weighted, lam, maxit, tol):
    X, y, w = regression(rng, n=25, p=5)
    if not weighted:
        X = standardised(X)
    beta = rng.normal(scale=0.1, size=5)    # a warm start: beta is read, not assumed zero
    r = y - X @ beta
    lambdas = np.broadcast_to(np.asarray(lam, dtype=float), (5,))
    want_r, want_beta, sweeps, max_change = ref_fit(X, w if weighted else None, r, beta,
                                                    lambdas, maxit, tol)
    converged = not max_change > tol
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if weighted:
            report = morvane.kernels.wlasso(X, w, r, beta, lam if np.isscalar(lam) else np.array(lam),
                                    maxit, tol)
        else:
            report = morvane.kernels.lasso(X, r, beta, lam, maxit, tol)
    assert same_bits(beta, want_beta) and same_bits(r, want_r)
    assert report == morvane.kernels.SweepReport(sweeps, max_change, converged)
    assert [c.category for c in caught] == ([] if converged else [morvane.ConvergenceWarning])
    if not converged:
        assert all(word in str(caught[0].message) for word in (f"maxit = {maxit}", "resume"))


def test_a_capped_fit_resumes_where_it_stopped(rng):
    X, y, _ = regression(rng, n=30, p=6)
    X = standardised(X)
    r_once, beta_once = y.copy(), np.zeros(6)
    once = morvane.kernels.lasso(X, r_once, beta_once, 0.05, maxit=1000, tol=1e-12)
    r, beta = y.copy(), np.zeros(6)
    with pytest.warns(morvane.ConvergenceWarning):
        first = morvane.kernels.lasso(X, r, beta, 0.05, maxit=2, tol=1e-12)
    rest = morvane.kernels.lasso(X, r, beta, 0.05, maxit=1000, tol=1e-12)
    assert once.converged and not first.converged and rest.converged
    assert first.sweeps + rest.sweeps == once.sweeps and rest.max_change == once.max_change
    assert same_bits(beta, beta_once) and same_bits(r, r_once)


def test_scale_check_passes_zero_columns_and_can_be_skipped(rng):
    X, y, _ = regression(rng, n=25, p=3)
    X = standardised(X)
    X[:, 2] = 0.0                          # all zeros: nothing to scale
    morvane.kernels.lasso(X, y.copy(), np.zeros(3), 0.1)
    wide = np.asfortranarray(X * [1.0, 2.0, 1.0])
    with pytest.raises(ValueError, match="column 1 of X"):
        morvane.kernels.lasso(wide, y.copy(), np.zeros(3), 0.1)
    r, beta = y.copy(), np.zeros(3)
    morvane.kernels.lasso(wide, r, beta, 0.1, check_scale=False)
    assert np.all(np.isfinite(beta)) and np.allclose(r, y - wide @ beta, atol=1e-12)


def test_weighted_zero_column_gets_zero_and_keeps_residuals_finite(rng):
    X, y, w = regression(rng, n=20, p=3)
    X[:, 1] = 0.0
    beta, r = np.zeros(3), y.copy()
    morvane.kernels.wlasso(X, w, r, beta, 0.5, maxit=100, tol=1e-12)
    assert beta[1] == 0.0 and np.all(np.isfinite(r)) and np.all(beta[[0, 2]] != 0)


@pytest.mark.parametrize("z, lam, want", [(3.0, 1.0, 2.0), (-3.0, 1.0, -2.0), (1.0, 1.0, 0.0),
                                          (2.0, -1.0, 3.0)])
def test_soft(z, lam, want):
    got = morvane.kernels.soft(z, lam)
    assert got == want and math.copysign(1.0, got) == math.copysign(1.0, want)


def test_soft_passes_nan_through():
    assert math.isnan(morvane.kernels.soft(math.nan, 1.0))
