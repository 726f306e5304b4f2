"""soft, lasso and wlasso: checked calls of the library's exports, in place."""

import ctypes
from typing import Union

import numpy as np

from . import _checks
from ._library import kernels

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


def _check_fit(X, r, beta, maxit, tol):
    """Checks what both solvers share and returns the C scalars (p, n, maxit, tol)."""
    n, p = _checks.design("X", X)
    _checks.vector("r", r, n, _ROWS, writeable=True)
    _checks.vector("beta", beta, p, _COLUMNS, writeable=True)
    _checks.disjoint({"r": r, "beta": beta}, {"X": X})
    return (ctypes.c_int(p), ctypes.c_int(n),
            ctypes.c_int(_checks.count("maxit", maxit)),
            ctypes.c_double(_checks.real("tol", tol)))


def _penalties(lam, p):
    """A real penalty shared by all p coefficients, or p float64 penalties."""
    if isinstance(lam, np.ndarray):
        _checks.vector("lam", lam, p, _COLUMNS, writeable=False)
        return lam
    return np.full(p, _checks.real("lam", lam, "a real number or a float64 array of p penalties"))


def lasso(X: np.ndarray, r: np.ndarray, beta: np.ndarray, lam: float,
          maxit: int = DEFAULT_MAXIT, tol: float = DEFAULT_TOL) -> None:
    """Coordinate descent for (1/(2n))*||y - X beta||^2 + lam*sum|beta_j|, in place.

    The columns of X must be standardised to (1/n)*sum x^2 = 1; r and beta are
    updated IN PLACE.

    Parameters
    ----------
    X : ndarray of float64, shape (n, p), Fortran-contiguous (column-major)
        Read only.
    r : ndarray of float64, shape (n,), contiguous, writeable
        On entry y - X @ beta, on return the residuals of the returned beta.
    beta : ndarray of float64, shape (p,), contiguous, writeable
        The starting coefficients on entry (a previous result resumes that
        fit), the fit on return.
    lam : float
        The penalty of every coefficient.
    maxit : int fitting 32 bits
        Cap on the sweeps (at least one is done).
    tol : float
        Stop after the first sweep whose largest absolute coefficient change is
        not above tol (NaN: one sweep; negative: max(1, maxit)).

    Raises
    ------
    TypeError, ValueError
        On bad input, leaving every array untouched. r and beta must not share
        memory with each other or with X. Values are not checked: NaN or
        infinity flows into the results.
    """
    p_, n_, maxit_, tol_ = _check_fit(X, r, beta, maxit, tol)
    lam_ = ctypes.c_double(_checks.real("lam", lam))
    kernels().lasso(r, X, None, beta, ctypes.byref(p_), ctypes.byref(n_), ctypes.byref(lam_),
              ctypes.byref(maxit_), ctypes.byref(tol_))


def wlasso(X: np.ndarray, w: np.ndarray, r: np.ndarray, beta: np.ndarray,
           lam: Union[float, np.ndarray], maxit: int = DEFAULT_MAXIT,
           tol: float = DEFAULT_TOL) -> None:
    """Coordinate descent for (1/2)*sum_i w_i*(y_i - x_i beta)^2 + sum_j lam_j*|beta_j|, in place.

    The columns need not be standardised; a column with zero weighted sum of
    squares gets the coefficient +0.0. r and beta are updated IN PLACE.

    Parameters
    ----------
    X : ndarray of float64, shape (n, p), Fortran-contiguous (column-major)
        Read only.
    w : ndarray of float64, shape (n,), contiguous
        Observation weights; read only.
    r : ndarray of float64, shape (n,), contiguous, writeable
        On entry y - X @ beta (unweighted), on return the residuals.
    beta : ndarray of float64, shape (p,), contiguous, writeable
        Starting coefficients on entry, the fit on return.
    lam : float or ndarray of float64, shape (p,)
        One penalty for every coefficient, or one each (0: unpenalised).
    maxit, tol
        As for `lasso`.

    Raises
    ------
    TypeError, ValueError
        On bad input, leaving every array untouched. r and beta must not share
        memory with each other, X, w or lam.
    """
    p_, n_, maxit_, tol_ = _check_fit(X, r, beta, maxit, tol)
    _checks.vector("w", w, n_.value, _ROWS, writeable=False)
    lambdas = _penalties(lam, p_.value)
    _checks.disjoint({"r": r, "beta": beta}, {"w": w, "lam": lambdas})
    kernels().Wlasso(w, r, X, None, beta, ctypes.byref(p_), ctypes.byref(n_), lambdas,
               ctypes.byref(maxit_), ctypes.byref(tol_))
