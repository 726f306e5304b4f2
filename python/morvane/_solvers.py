"""soft, lasso and wlasso: checked calls of the kernels, in place.

soft calls libmorvane's export; lasso and wlasso call the engine's
morvane_lasso_sweeps and morvane_wlasso_sweeps, which run the kernels on
checked values and report the sweeps.
"""

import ctypes
import warnings
from typing import NamedTuple, Union

import numpy as np

from . import _checks, _engine
from ._library import engine, kernels

DEFAULT_MAXIT = 1000
DEFAULT_TOL = 1e-7

_ROWS = "n (the rows of X)"
_COLUMNS = "p (the columns of X)"


def soft(z: float, lam: float) -> float:
    """The soft-thresholding operator of both solvers.

    Parameters
    ----------
    z, lam : float

    Returns
    -------
    float
        +0.0 when |z| - lam < 0, otherwise z - lam for z > 0 and z + lam for
        z <= 0. NaN flows through.
    """
    return kernels().soft(_checks.real("z", z), _checks.real("lam", lam))


class SweepReport(NamedTuple):
    """What a call of `lasso` or `wlasso` did."""

    sweeps: int
    """Sweeps run, 1 ... max(1, maxit)."""
    max_change: float
    """Largest absolute coefficient change of the last sweep (NaN changes ignored)."""
    converged: bool
    """True when the stopping rule was met (not max_change > tol), False when
    maxit ended the fit first."""


def _check_fit(X, r, beta, maxit, tol):
    """Checks what both solvers share; returns the base-class views of X, r and
    beta (r and beta share the caller's memory) and maxit and tol."""
    X, n, p = _checks.design("X", X)
    r = _checks.vector("r", r, n, _ROWS, writeable=True)
    beta = _checks.vector("beta", beta, p, _COLUMNS, writeable=True)
    _checks.disjoint({"r": r, "beta": beta}, {"X": X})
    return X, r, beta, _checks.count("maxit", maxit), _checks.real("tol", tol)


def _penalties(lam, p):
    """A real penalty shared by all p coefficients, or p float64 penalties."""
    if issubclass(type(lam), np.ndarray):
        return _checks.vector("lam", lam, p, _COLUMNS, writeable=False)
    return np.full(p, _checks.real("lam", lam, "a real number or a float64 array of p penalties"))


def _reported(solver: str, sweeps: _engine.Sweeps, maxit: int, tol: float) -> SweepReport:
    report = SweepReport(int(sweeps.sweeps), float(sweeps.max_change), bool(sweeps.converged))
    if not report.converged:
        warnings.warn(
            f"{solver}: maxit = {maxit} ended the fit after {report.sweeps} sweeps, with a "
            f"largest coefficient change of {report.max_change:.3g} > tol = {tol:g} in the "
            f"last; r and beta hold that point: call again to resume, or raise maxit",
            _engine.ConvergenceWarning, stacklevel=3)
    return report


def lasso(X: np.ndarray, r: np.ndarray, beta: np.ndarray, lam: float,
          maxit: int = DEFAULT_MAXIT, tol: float = DEFAULT_TOL, *,
          check_scale: bool = True) -> SweepReport:
    """Coordinate descent for (1/(2n))*||y - X beta||^2 + lam*sum|beta_j|, in place.

    The columns of X must be standardised, (1/n)*sum_i x_ij^2 = 1 (or all
    zero): the kernel takes every column's scale to be 1. r and beta are
    updated IN PLACE.

    Parameters
    ----------
    X : ndarray of float64, shape (n, p), n >= 1, p >= 1, Fortran-contiguous
        (column-major), aligned
        Read only.
    r : ndarray of float64, shape (n,), contiguous, aligned, writeable
        On entry y - X @ beta, on return the residuals of the returned beta.
    beta : ndarray of float64, shape (p,), contiguous, aligned, writeable
        The starting coefficients on entry (a previous result resumes that
        fit), the fit on return.
    lam : float
        The penalty of every coefficient, finite and >= 0.
    maxit : int fitting 32 bits
        Cap on the sweeps (at least one is done).
    tol : float
        Stop after the first sweep whose largest absolute coefficient change is
        not above tol (NaN: one sweep; negative: max(1, maxit)).
    check_scale : bool, keyword only
        Check that every column is standardised, within 1e-6 of mean square 1,
        before fitting. The check reads all of X once (O(n*p), about one
        sweep); pass False to skip it for columns known to be standardised.

    Returns
    -------
    SweepReport
        The sweeps run, the last sweep's largest change and whether the
        tolerance was met.

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, leaving every array untouched:
        masked arrays, np.matrix, unaligned arrays, r or beta sharing memory
        with each other or with X, zero rows, a negative or non-finite lam, and
        (with check_scale) a column that is not standardised, non-finite ones
        included. Values of r and beta (and of X without check_scale) are not
        checked: NaN or infinity flows into the results.

    Warns
    -----
    ConvergenceWarning
        When maxit ended the fit before the tolerance was met (always with a
        negative tol).
    """
    X, r, beta, maxit, tol = _check_fit(X, r, beta, maxit, tol)
    lam = _checks.real("lam", lam)
    check_scale = _checks.flag("check_scale", check_scale)
    sweeps = _engine.Sweeps()
    a = _engine.address
    _engine.check(engine().morvane_lasso_sweeps(
        a(X), X.shape[0], X.shape[1], a(r), a(beta), lam, maxit, tol, int(check_scale),
        ctypes.byref(sweeps)))
    return _reported("lasso", sweeps, maxit, tol)


def wlasso(X: np.ndarray, w: np.ndarray, r: np.ndarray, beta: np.ndarray,
           lam: Union[float, np.ndarray], maxit: int = DEFAULT_MAXIT,
           tol: float = DEFAULT_TOL) -> SweepReport:
    """Coordinate descent for (1/2)*sum_i w_i*(y_i - x_i beta)^2 + sum_j lam_j*|beta_j|, in place.

    The columns need not be standardised; a column with zero weighted sum of
    squares gets the coefficient +0.0. r and beta are updated IN PLACE.

    Parameters
    ----------
    X : ndarray of float64, shape (n, p), n >= 1, p >= 1, Fortran-contiguous
        (column-major), aligned
        Read only.
    w : ndarray of float64, shape (n,), contiguous, aligned
        Observation weights, finite and >= 0, not all 0; read only.
    r : ndarray of float64, shape (n,), contiguous, aligned, writeable
        On entry y - X @ beta (unweighted), on return the residuals.
    beta : ndarray of float64, shape (p,), contiguous, aligned, writeable
        Starting coefficients on entry, the fit on return.
    lam : float or ndarray of float64, shape (p,)
        One penalty for every coefficient, or one each (0: unpenalised);
        finite and >= 0.
    maxit, tol
        As for `lasso`.

    Returns
    -------
    SweepReport
        As for `lasso`.

    Raises
    ------
    TypeError, ValueError
        As for `lasso` (there is no scale check), and for weights that are
        negative, non-finite or all 0. r and beta must not share memory with
        each other, X, w or lam.

    Warns
    -----
    ConvergenceWarning
        As for `lasso`.
    """
    X, r, beta, maxit, tol = _check_fit(X, r, beta, maxit, tol)
    n, p = X.shape
    w = _checks.vector("w", w, n, _ROWS, writeable=False)
    lambdas = _penalties(lam, p)
    _checks.disjoint({"r": r, "beta": beta}, {"w": w, "lam": lambdas})
    sweeps = _engine.Sweeps()
    a = _engine.address
    _engine.check(engine().morvane_wlasso_sweeps(
        a(X), n, p, a(w), a(r), a(beta), a(lambdas), maxit, tol, ctypes.byref(sweeps)))
    return _reported("wlasso", sweeps, maxit, tol)
