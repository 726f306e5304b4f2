"""soft, lasso and wlasso: checked calls of the library's exports, in place."""

import ctypes

import numpy as np

from . import _checks
from ._library import kernels

DEFAULT_MAXIT = 1000
DEFAULT_TOL = 1e-7

_ROWS = "n (the rows of X)"
_COLUMNS = "p (the columns of X)"


def soft(z, lam):
    """soft(z, lam) -> float

    The soft-thresholding operator of both solvers: +0.0 when |z| - lam < 0,
    otherwise z - lam for z > 0 and z + lam for z <= 0. NaN flows through.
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


def lasso(X, r, beta, lam, maxit=DEFAULT_MAXIT, tol=DEFAULT_TOL):
    """lasso(X, r, beta, lam, maxit=1000, tol=1e-7) -> None

    Coordinate descent for (1/(2n))*||y - X beta||^2 + lam*sum|beta_j| on
    columns standardised to (1/n)*sum x^2 = 1, updating r and beta IN PLACE.

    X     float64 array (n, p), Fortran-contiguous (column-major); read only.
    r     float64 array (n,), contiguous, writeable: on entry y - X @ beta, on
          return the residuals of the returned beta.
    beta  float64 array (p,), contiguous, writeable: the starting coefficients
          on entry (a previous result resumes that fit), the fit on return.
    lam   real: the penalty of every coefficient.
    maxit int fitting 32 bits: cap on the sweeps (at least one is done).
    tol   real: stop after the first sweep whose largest absolute coefficient
          change is not above tol (NaN: one sweep; negative: max(1, maxit)).

    r and beta must not share memory with each other or with X. Raises
    TypeError or ValueError, leaving every array untouched, on bad input.
    Values are not checked: NaN or infinity flows into the results.
    """
    p_, n_, maxit_, tol_ = _check_fit(X, r, beta, maxit, tol)
    lam_ = ctypes.c_double(_checks.real("lam", lam))
    kernels().lasso(r, X, None, beta, ctypes.byref(p_), ctypes.byref(n_), ctypes.byref(lam_),
              ctypes.byref(maxit_), ctypes.byref(tol_))


def wlasso(X, w, r, beta, lam, maxit=DEFAULT_MAXIT, tol=DEFAULT_TOL):
    """wlasso(X, w, r, beta, lam, maxit=1000, tol=1e-7) -> None

    Coordinate descent for (1/2)*sum_i w_i*(y_i - x_i beta)^2 + sum_j lam_j*|beta_j|,
    updating r and beta IN PLACE. The columns need not be standardised; a
    column with zero weighted sum of squares gets the coefficient +0.0.

    X     float64 array (n, p), Fortran-contiguous (column-major); read only.
    w     float64 array (n,), contiguous: observation weights; read only.
    r     float64 array (n,), contiguous, writeable: on entry y - X @ beta
          (unweighted), on return the residuals of the returned beta.
    beta  float64 array (p,), contiguous, writeable: starting coefficients on
          entry, the fit on return.
    lam   real shared by every coefficient, or float64 array (p,) of
          per-coefficient penalties (0 leaves a coefficient unpenalised).
    maxit, tol: as for lasso.

    r and beta must not share memory with each other, X, w or lam. Raises
    TypeError or ValueError, leaving every array untouched, on bad input.
    """
    p_, n_, maxit_, tol_ = _check_fit(X, r, beta, maxit, tol)
    _checks.vector("w", w, n_.value, _ROWS, writeable=False)
    lambdas = _penalties(lam, p_.value)
    _checks.disjoint({"r": r, "beta": beta}, {"w": w, "lam": lambdas})
    kernels().Wlasso(w, r, X, None, beta, ctypes.byref(p_), ctypes.byref(n_), lambdas,
               ctypes.byref(maxit_), ctypes.byref(tol_))
