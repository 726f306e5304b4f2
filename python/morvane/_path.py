"""lasso_path: the lasso on a log-spaced grid of penalties, with warm starts."""

from typing import NamedTuple

import numpy as np

from . import _checks
from ._solvers import lasso


class LassoPath(NamedTuple):
    """A fitted path: coefficient k goes with penalty lambdas[k]."""

    lambdas: np.ndarray    # (k,), decreasing from the smallest all-zero penalty
    intercept: np.ndarray  # (k,), on the scale of y
    coef: np.ndarray       # (p, k), on the original scale of the columns of X


def _real_data(name, a, ndim):
    a = np.asarray(a)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, got dtype {a.dtype}")
    if a.ndim != ndim:
        raise ValueError(f"{name} must be {ndim}-D, got shape {a.shape}")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name} must be finite; it holds NaN or infinity")
    return a.astype(np.float64)


def standardise(X):
    """Returns (Xs, mean, scale): Xs = (X - mean) / scale as a new Fortran array
    with (1/n)*sum x^2 = 1 per column. A constant column becomes exactly zero
    (scale 1), so its coefficient stays 0 instead of fitting rounding noise."""
    mean = X.mean(axis=0)
    centred = X - mean
    constant = np.ptp(X, axis=0) == 0
    centred[:, constant] = 0.0
    scale = np.sqrt(np.mean(centred * centred, axis=0))
    scale[constant] = 1.0
    return np.asfortranarray(centred / scale), mean, scale


def smallest_zeroing_penalty(Xs, yc):
    """max_j |x_j'yc| / n computed by the kernel itself, so that at this
    penalty the first sweep from beta = 0 zeroes every coefficient exactly.

    One sweep with lam = 0 from beta = 0 on column j alone sets beta to the
    statistic s/n that any sweep from zero computes for it, in the kernel's
    order of summation; a coefficient left at zero does not change r.
    """
    statistic = np.zeros(1)
    r = np.empty_like(yc)
    largest = 0.0
    for j in range(Xs.shape[1]):
        r[:] = yc
        statistic[0] = 0.0
        lasso(Xs[:, j:j + 1], r, statistic, 0.0, maxit=1)
        largest = max(largest, abs(statistic[0]))
    return largest


def lasso_path(X, y, n_lambdas=100, lambda_min_ratio=1e-3, maxit=10_000, tol=1e-9):
    """lasso_path(X, y, n_lambdas=100, lambda_min_ratio=1e-3, maxit=10000, tol=1e-9) -> LassoPath

    Fits the lasso with an intercept along a path of penalties. The columns of
    X are centred and scaled to (1/n)*sum x^2 = 1 and y is centred; the grid
    runs log-spaced from lambda_max, the smallest penalty that zeroes every
    coefficient (max_j |x_j'(y - mean(y))| / n on the standardised columns),
    down to lambda_min_ratio * lambda_max, each fit starting from the previous.

    X  array-like (n, p) of real numbers, finite; not modified.
    y  array-like (n,) of real numbers, finite; not modified.
    n_lambdas, maxit: ints (maxit fits 32 bits); lambda_min_ratio in (0, 1];
    tol: the stopping tolerance of each fit, on the standardised scale.

    Returns LassoPath(lambdas (k,), intercept (k,), coef (p, k)) with the
    coefficients on the original scale of X: predictions are
    X @ coef[:, k] + intercept[k]. Raises TypeError or ValueError on bad
    input, and ValueError when y or every column of X is constant (every
    penalty then gives zero coefficients).
    """
    X = _real_data("X", X, 2)
    y = _real_data("y", y, 1)
    n, p = X.shape
    if n != y.shape[0] or n < 2 or p < 1:
        raise ValueError(f"X {X.shape} and y {y.shape} must have the same n >= 2 rows and p >= 1")
    k = _checks.count("n_lambdas", n_lambdas)
    ratio = _checks.real("lambda_min_ratio", lambda_min_ratio)
    if k < 1 or not 0 < ratio <= 1:
        raise ValueError(f"need n_lambdas >= 1 and 0 < lambda_min_ratio <= 1, "
                         f"got {n_lambdas} and {lambda_min_ratio}")
    _checks.count("maxit", maxit)   # checked here too, so a bad one fails before any work
    _checks.real("tol", tol)

    Xs, mean, scale = standardise(X)
    y_mean = y.mean()
    r = y - y_mean
    lambda_max = smallest_zeroing_penalty(Xs, r)
    if lambda_max == 0:
        raise ValueError("y or every column of X is constant: every penalty gives zero coefficients")

    lambdas = lambda_max * np.logspace(0, np.log10(ratio), k)
    beta = np.zeros(p)
    coef = np.empty((p, k))
    for i, lam in enumerate(lambdas):
        lasso(Xs, r, beta, lam, maxit=maxit, tol=tol)
        coef[:, i] = beta / scale
    return LassoPath(lambdas, y_mean - mean @ coef, coef)
