"""The bindings give the library's documented results, to the bit."""

import math

import numpy as np
import pytest

import morvane
from conftest import regression


def ref_soft(z, lam):
    t = abs(z) - lam
    if t < 0:
        return 0.0
    return z - lam if z > 0 else z + lam


def ref_fit(X, w, r, beta, lambdas, maxit, tol):
    """The documented sweeps in plain Python floats (binary64, each operation
    rounded on its own, rows ascending): lasso when w is None, else Wlasso."""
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
            return np.array(r), np.array(beta)


def same_bits(a, b):
    return a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("weighted, lam, maxit, tol", [
    (False, 0.1, 50, 1e-12),          # converges on the tolerance
    (False, 0.0, 3, -1.0),            # negative tol: exactly maxit sweeps
    (False, 0.3, 40, math.nan),       # NaN tol: one sweep
    (True, 4.0, 50, 1e-12),           # one penalty for every coefficient
    (True, [0.0, 9.0, 2.0, 30.0, 1.0], 50, 1e-12),  # per coefficient, one unpenalised
])
def test_in_place_results_match_the_documented_sweeps(rng, weighted, lam, maxit, tol):
    X, y, w = regression(rng, n=25, p=5)
    beta = rng.normal(scale=0.1, size=5)    # a warm start: beta is read, not assumed zero
    r = y - X @ beta
    lambdas = np.broadcast_to(np.asarray(lam, dtype=float), (5,))
    want_r, want_beta = ref_fit(X, w if weighted else None, r, beta, lambdas, maxit, tol)
    if weighted:
        morvane.wlasso(X, w, r, beta, lam if np.isscalar(lam) else np.array(lam), maxit, tol)
    else:
        morvane.lasso(X, r, beta, lam, maxit, tol)
    assert same_bits(beta, want_beta) and same_bits(r, want_r)


def test_weighted_zero_column_gets_zero_and_keeps_residuals_finite(rng):
    X, y, w = regression(rng, n=20, p=3)
    X[:, 1] = 0.0
    beta, r = np.zeros(3), y.copy()
    morvane.wlasso(X, w, r, beta, 0.5, maxit=100, tol=1e-12)
    assert beta[1] == 0.0 and np.all(np.isfinite(r)) and np.all(beta[[0, 2]] != 0)


@pytest.mark.parametrize("z, lam, want", [(3.0, 1.0, 2.0), (-3.0, 1.0, -2.0), (1.0, 1.0, 0.0),
                                          (2.0, -1.0, 3.0)])
def test_soft(z, lam, want):
    got = morvane.soft(z, lam)
    assert got == want and math.copysign(1.0, got) == math.copysign(1.0, want)


def test_soft_passes_nan_through():
    assert math.isnan(morvane.soft(math.nan, 1.0))
