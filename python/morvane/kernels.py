"""The kernels, in place: soft, lasso and wlasso.

soft calls libmorvane's export; lasso and wlasso call the engine's
morvane_lasso_sweeps and morvane_wlasso_sweeps, which check the values and
run the kernels sweep by sweep, reporting what they did (a `SweepReport`).
The arrays are used as they are, never copied: r and beta are updated in
the caller's memory.
"""

import ctypes
import warnings
from typing import NamedTuple, Union

import numpy as np

from . import _call, _convert, _native
from ._call import Names

__all__ = ["SweepReport", "lasso", "soft", "wlasso"]

DEFAULT_MAXIT = 1000
DEFAULT_TOL = 1e-7

# The engine's names for the arguments, and these functions'.
_NAMES = Names({"lambda": "lam", "n": _convert.ROWS, "p": _convert.COLUMNS})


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
    return _native.kernels().soft(_convert.real("z", z), _convert.real("lam", lam))


class SweepReport(NamedTuple):
    """What a call of `lasso` or `wlasso` did."""

    sweeps: int
    """Sweeps run, 1 ... max(1, maxit)."""
    max_change: float
    """Largest absolute coefficient change of the last sweep (NaN changes ignored)."""
    converged: bool
    """True when the stopping rule was met (not max_change > tol), False when
    maxit ended the fit first."""


def _converted(X, r, beta, maxit, tol):
    """What both solvers share: the base-class views of X, r and beta (r and
    beta share the caller's memory), maxit and tol."""
    X = _convert.in_place_design("X", X)
    n, p = X.shape
    r = _convert.in_place_vector("r", r, n, _convert.ROWS, writeable=True)
    beta = _convert.in_place_vector("beta", beta, p, _convert.COLUMNS, writeable=True)
    _convert.disjoint({"r": r, "beta": beta}, {"X": X})
    return X, r, beta, _convert.integer("maxit", maxit), _convert.real("tol", tol)


def _reported(solver: str, sweeps: _native.MorvaneSweepReport, maxit: int,
              tol: float) -> SweepReport:
    report = SweepReport(int(sweeps.sweeps), float(sweeps.max_change), bool(sweeps.converged))
    if not report.converged:
        warnings.warn(
            f"{solver}: maxit = {maxit} ended the fit after {report.sweeps} sweeps, with a "
            f"largest coefficient change of {report.max_change:.3g} > tol = {tol:g} in the "
            f"last; r and beta hold that point: call again to resume, or raise maxit",
            _call.ConvergenceWarning, stacklevel=3)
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
    X, r, beta, maxit, tol = _converted(X, r, beta, maxit, tol)
    lam = _convert.real("lam", lam)
    check_scale = _convert.flag("check_scale", check_scale)
    sweeps = _native.MorvaneSweepReport()
    _call.check(_native.engine().morvane_lasso_sweeps(
        X.ctypes.data, X.shape[0], X.shape[1], r.ctypes.data, beta.ctypes.data, lam, maxit,
        tol, int(check_scale), ctypes.byref(sweeps)), _NAMES)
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
    X, r, beta, maxit, tol = _converted(X, r, beta, maxit, tol)
    n, p = X.shape
    w = _convert.in_place_vector("w", w, n, _convert.ROWS, writeable=False)
    names = _NAMES
    if issubclass(type(lam), np.ndarray):
        lambdas = _convert.in_place_vector("lam", lam, p, _convert.COLUMNS, writeable=False)
    else:   # one penalty for all coefficients, named without an index
        lambdas = np.full(p, _convert.real(
            "lam", lam, "a real number or a float64 array of p penalties"))
        names = Names(_NAMES.renamed, frozenset({"lambda"}))
    _convert.disjoint({"r": r, "beta": beta}, {"w": w, "lam": lambdas})
    sweeps = _native.MorvaneSweepReport()
    _call.check(_native.engine().morvane_wlasso_sweeps(
        X.ctypes.data, n, p, w.ctypes.data, r.ctypes.data, beta.ctypes.data,
        lambdas.ctypes.data, maxit, tol, ctypes.byref(sweeps)), names)
    return _reported("wlasso", sweeps, maxit, tol)
