"""lasso_path and cv_lasso: checked calls of the path engine and their results."""

import ctypes
import warnings
from dataclasses import dataclass, field
from typing import Any, List, Optional, Union

import numpy as np

from . import _checks, _engine, _inputs, _progress
from ._engine import ConvergenceWarning
from ._library import engine

Penalty = Union[float, np.ndarray, None]


@dataclass(eq=False)
class LassoPath:
    """A fitted lasso path: fit k goes with the penalty ``lambdas[k]``.

    Attributes
    ----------
    lambdas : ndarray of shape (k,)
        The penalties, decreasing.
    intercept : ndarray of shape (k,)
        The intercepts (0 without one).
    coef : ndarray of shape (p, k)
        The coefficients on the scale of X.
    df : ndarray of shape (k,)
        Non-zero coefficients of each fit.
    dev_ratio : ndarray of shape (k,)
        Fraction of the null deviance explained.
    sweeps : ndarray of shape (k,)
        Kernel sweeps spent on each penalty.
    gap : ndarray of shape (k,)
        Duality gaps over the null objective: the optimality certificate.
    kkt : ndarray of shape (k,)
        Largest KKT violation over all columns, divided by the penalty.
    converged : ndarray of bool, shape (k,)
        False where the sweep cap was reached.
    null_deviance : float
        Weighted mean of (y - mean(y))^2 (of y^2 without intercept).
    lambda_max : float
        The smallest penalty that zeroes every penalised coefficient.
    feature_names : list of str or None
        The columns of X when it was a pandas DataFrame.
    """

    lambdas: np.ndarray
    intercept: np.ndarray
    coef: np.ndarray
    df: np.ndarray
    dev_ratio: np.ndarray
    sweeps: np.ndarray
    gap: np.ndarray
    kkt: np.ndarray
    converged: np.ndarray
    null_deviance: float
    lambda_max: float
    feature_names: Optional[List[str]] = None
    _coef_start: np.ndarray = field(default=None, repr=False)
    _coef_index: np.ndarray = field(default=None, repr=False)
    _coef_value: np.ndarray = field(default=None, repr=False)

    @property
    def n_features(self) -> int:
        return self.coef.shape[0]

    def _as_engine_path(self) -> _engine.Path:
        """A morvane_path over this object's arrays, for the engine to read.

        The arrays are public attributes, so they are checked again here: one
        replaced since construction must not make the engine read past it.
        """
        self._check_arrays()
        p = _engine.pointer
        return _engine.Path(
            self.n_features, len(self.lambdas), p(self.lambdas), p(self.intercept),
            p(self._coef_start, _engine._I64_P), p(self._coef_index, _engine._I32_P),
            p(self._coef_value), p(self.df, _engine._I64_P), p(self.dev_ratio),
            p(self.sweeps, _engine._I64_P), p(self.gap), p(self.kkt),
            p(self._converged_int, _engine._INT_P), self.null_deviance, self.lambda_max)

    def __post_init__(self):
        if self._coef_start is None:   # built by hand: the sparse form of coef
            k = len(_fit_vector("lambdas", self.lambdas, None, np.float64))
            fits, index = np.nonzero(self._checked_coef(k).T)
            self._coef_start = np.searchsorted(fits, np.arange(k + 1))
            self._coef_index = index
            self._coef_value = self.coef.T[fits, index]
        self._check_arrays()

    def _checked_coef(self, k: int) -> np.ndarray:
        self.coef = np.asarray(_inputs._real_array("coef", self.coef), dtype=np.float64)
        if self.coef.ndim != 2 or self.coef.shape[1] != k:
            raise ValueError(f"coef must have shape (p, {k}), got {self.coef.shape}")
        return self.coef

    def _check_arrays(self) -> None:
        """Gives every array the engine reads by pointer its C type and checks
        its length, and checks that the sparse coefficients index p columns in
        k fits, so that a path built or changed by hand cannot make the engine
        read past an array."""
        self.lambdas = _fit_vector("lambdas", self.lambdas, None, np.float64)
        k = len(self.lambdas)
        for name in ("intercept", "dev_ratio", "gap", "kkt"):
            setattr(self, name, _fit_vector(name, getattr(self, name), k, np.float64))
        for name in ("df", "sweeps"):
            setattr(self, name, _fit_vector(name, getattr(self, name), k, np.int64))
        self.converged = _fit_vector("converged", self.converged, k, bool)
        p = self._checked_coef(k).shape[0]
        sparse = "one entry per non-zero coefficient"
        start = self._coef_start = _fit_vector("_coef_start", self._coef_start, k + 1, np.int64,
                                               "k + 1 entries")
        index = self._coef_index = _fit_vector("_coef_index", self._coef_index, int(start[-1]),
                                               np.int32, sparse)
        self._coef_value = _fit_vector("_coef_value", self._coef_value, len(index), np.float64,
                                       sparse)
        if start[0] != 0 or np.any(np.diff(start) < 0) or np.any((index < 0) | (index >= p)):
            raise ValueError(f"_coef_start and _coef_index do not describe the coefficients "
                             f"of {k} fits on p = {p} columns")
        self._converged_int = np.ascontiguousarray(self.converged, dtype=np.intc)

    def coef_at(self, s: float):
        """The intercept and the coefficients at penalty `s`.

        Interpolated linearly in the penalty between the neighbouring fits, as
        glmnet's ``coef(fit, s)`` (by the engine's ``morvane_path_coef``).

        Returns
        -------
        intercept : float
        coef : ndarray of shape (p,)
        """
        s = _inputs.real("s", s)
        path = self._as_engine_path()
        intercept = ctypes.c_double()
        beta = np.empty(path.n_features)
        _engine.check(engine().morvane_path_coef(ctypes.byref(path), s, ctypes.byref(intercept),
                                                 _engine.address(beta)))
        return intercept.value, beta

    def predict(self, X: Any, s: Union[float, np.ndarray, None] = None) -> np.ndarray:
        """Predictions for the rows of `X` at the penalties `s`.

        Parameters
        ----------
        X : array-like of shape (m, p)
            New rows; copied once unless Fortran-ordered float64.
        s : float, array-like of floats, or None
            Penalties (interpolated as in `coef_at`); None: every fitted one.

        Returns
        -------
        ndarray of shape (m,) for a scalar `s`, else (m, len(s)).
        """
        path = self._as_engine_path()   # first: X_new's columns are checked against it
        X_new = _new_rows(X, path.n_features)
        scalar = s is not None and np.ndim(s) == 0
        penalties = self.lambdas if s is None else _inputs.grid(
            _inputs.real("s", s) if scalar else s, "s")
        out = np.empty((X_new.shape[0], len(penalties)), order="F")
        _engine.check(engine().morvane_path_predict(
            ctypes.byref(path), _engine.address(X_new), X_new.shape[0],
            _engine.address(penalties), len(penalties), _engine.address(out)))
        return out[:, 0] if scalar else out


def _fit_vector(name: str, values: Any, k: Optional[int], dtype,
                what: str = "one entry per fit") -> np.ndarray:
    """`values` as a contiguous aligned 1-D array of `dtype` with k entries
    (any number when k is None)."""
    array = _inputs._real_array(name, values)
    array = _checks.native(array.reshape(1) if array.ndim == 0 else array, dtype, "C")
    if array.ndim != 1 or k is not None and array.shape[0] != k:
        count = "" if k is None else f" ({k})"
        raise ValueError(f"{name} must have {what}{count}, got shape {array.shape}")
    return array


def _new_rows(X: Any, p: int) -> np.ndarray:
    array = _inputs._real_array("X", X)
    if array.ndim != 2 or array.shape[1] != p:
        raise ValueError(f"X must be 2-D with p = {p} columns, got shape {array.shape}")
    return _checks.native(array, np.float64, "F")


def _copy_path(path: _engine.Path, names: Optional[List[str]]) -> LassoPath:
    """A LassoPath holding copies of everything in the engine's path."""
    k, p = path.n_fits, path.n_features
    copy = _engine.copy
    start = copy(path.coef_start, k + 1, np.int64)
    index = copy(path.coef_index, int(start[-1]), np.int32)
    value = copy(path.coef_value, int(start[-1]), np.float64)
    coef = np.zeros((p, k))
    fits = np.repeat(np.arange(k), np.diff(start))
    coef[index, fits] = value
    return LassoPath(
        lambdas=copy(path.lambda_, k, np.float64), intercept=copy(path.intercept, k, np.float64),
        coef=coef, df=copy(path.df, k, np.int64), dev_ratio=copy(path.dev_ratio, k, np.float64),
        sweeps=copy(path.sweeps, k, np.int64), gap=copy(path.gap, k, np.float64),
        kkt=copy(path.kkt, k, np.float64), converged=copy(path.converged, k, np.intc) != 0,
        null_deviance=path.null_deviance, lambda_max=path.lambda_max, feature_names=names,
        _coef_start=start, _coef_index=index, _coef_value=value)


@dataclass
class _Problem:
    """Checked data and options, kept alive for the duration of an engine call."""

    X: np.ndarray
    y: np.ndarray
    options: _engine.PathOptions
    names: Optional[List[str]]
    verbose: bool
    arrays: list


def _problem(X, y, weights=None, penalty_factor=None, lambdas=None, n_lambdas=100,
             lambda_min_ratio=None, standardize=True, fit_intercept=True, tol=1e-7,
             max_sweeps=100_000, max_nonzero=None, early_stop=True, verbose=False,
             initial_coef=None) -> _Problem:
    names = _inputs.feature_names(X)
    X = _inputs.design(X)
    n, p = X.shape
    y = _inputs.vector("y", y, n, "n (the rows of X)")
    weights = _inputs.optional_vector("weights", weights, n, "n (the rows of X)")
    penalty_factor = _inputs.optional_vector("penalty_factor", penalty_factor, p,
                                             "p (the columns of X)")
    initial_coef = _inputs.optional_vector("initial_coef", initial_coef, p,
                                           "p (the columns of X)")
    options = _engine.path_options()
    if lambdas is not None:
        lambdas = _inputs.grid(lambdas)
        options.n_lambdas = len(lambdas)
    else:
        options.n_lambdas = _inputs.integer("n_lambdas", n_lambdas, 1)
    if lambda_min_ratio is not None:
        options.lambda_min_ratio = _inputs.real("lambda_min_ratio", lambda_min_ratio)
        if not 0 < options.lambda_min_ratio < 1:
            raise ValueError(f"lambda_min_ratio = {lambda_min_ratio} must be in (0, 1)")
    options.standardize = _inputs.flag("standardize", standardize)
    options.intercept = _inputs.flag("fit_intercept", fit_intercept)
    options.tol = _inputs.real("tol", tol)
    options.max_sweeps = _inputs.integer("max_sweeps", max_sweeps, 1)
    options.max_nonzero = (-1 if max_nonzero is None
                           else _inputs.integer("max_nonzero", max_nonzero, 0))
    options.early_stop = _inputs.flag("early_stop", early_stop)
    options.weights = _engine.pointer(weights)
    options.penalty_factor = _engine.pointer(penalty_factor)
    options.lambdas = _engine.pointer(lambdas)
    options.initial_coef = _engine.pointer(initial_coef)
    return _Problem(X, y, options, names, _inputs.flag("verbose", verbose),
                    [weights, penalty_factor, lambdas, initial_coef])


def _warn_unconverged(path: LassoPath) -> None:
    if not path.converged.all():
        missed = np.flatnonzero(~path.converged)
        warnings.warn(
            f"{len(missed)} of {len(path.lambdas)} fits reached max_sweeps before converging "
            f"(first at lambda = {path.lambdas[missed[0]]:.6g}); raise max_sweeps or tol",
            ConvergenceWarning, stacklevel=3)


def lasso_path(X: Any, y: Any, *, weights: Any = None, penalty_factor: Any = None,
               lambdas: Any = None, n_lambdas: int = 100,
               lambda_min_ratio: Optional[float] = None, standardize: bool = True,
               fit_intercept: bool = True, tol: float = 1e-7, max_sweeps: int = 100_000,
               max_nonzero: Optional[int] = None, early_stop: bool = True,
               verbose: bool = False, initial_coef: Any = None) -> LassoPath:
    """Fits the lasso path of y on X, as glmnet does for family "gaussian".

    Minimises (1/(2*sum(w))) * sum_i w_i*(y_i - b0 - x_i b)^2 + lambda * sum_j pf_j*|b_j|
    along a decreasing grid of penalties, by the engine of libmorvane_path.

    Parameters
    ----------
    X : array-like of shape (n, p)
        The design, n >= 2, p >= 1. A Fortran-ordered float64 ndarray or
        np.memmap is read in place, never copied; anything else (a C-ordered
        array, another dtype, a list, a pandas DataFrame) is copied once into
        a Fortran-ordered float64 array. Sparse matrices are rejected.
    y : array-like of shape (n,)
        The response.
    weights : array-like of shape (n,), optional
        Observation weights >= 0, not all 0 (default: all 1).
    penalty_factor : array-like of shape (p,), optional
        Factors pf_j >= 0 (0: unpenalised), rescaled to sum to p as in glmnet.
    lambdas : array-like, optional
        A strictly decreasing grid of penalties >= 0, fitted whole; default:
        `n_lambdas` penalties from lambda_max down to lambda_min_ratio * lambda_max.
    n_lambdas : int
        Size of the generated grid.
    lambda_min_ratio : float in (0, 1), optional
        Default: 1e-4 when n > p, else 1e-2 (glmnet's).
    standardize : bool
        Penalise the coefficients of columns scaled to unit weighted variance;
        the coefficients are always returned on the scale of X.
    fit_intercept : bool
        Fit an unpenalised intercept.
    tol : float
        glmnet's ``thresh``: a fit stops when no update changes the loss by
        more than tol times the null deviance.
    max_sweeps : int
        Cap on the sweeps of one penalty; a fit reaching it warns.
    max_nonzero : int, optional
        glmnet's ``dfmax``: a generated path ends after the first fit with more
        non-zero coefficients.
    early_stop : bool
        End a generated path early as glmnet does (deviance ratio >= 0.999 or
        barely changing).
    verbose : bool
        Show a progress bar (tqdm, when installed).
    initial_coef : array-like of shape (p,), optional
        Starting coefficients of the first penalty (a warm start).

    Returns
    -------
    LassoPath

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, before anything is fitted.
    KeyboardInterrupt
        On Ctrl-C during the fit; nothing is returned.

    Warns
    -----
    ConvergenceWarning
        When any fit reached `max_sweeps`.
    """
    problem = _problem(X, y, weights, penalty_factor, lambdas, n_lambdas, lambda_min_ratio,
                       standardize, fit_intercept, tol, max_sweeps, max_nonzero, early_stop,
                       verbose, initial_coef)
    result = _engine._PATH_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "lasso path")
    try:
        with _engine.progress_callback(problem.options, _progress.reporter(bar)):
            _engine.check(engine().morvane_lasso_path(
                _engine.address(problem.X), problem.X.shape[0], problem.X.shape[1],
                _engine.address(problem.y), ctypes.byref(problem.options),
                ctypes.byref(result)))
        path = _copy_path(result.contents, problem.names)
    finally:
        bar.close()
        engine().morvane_path_free(result)
    _warn_unconverged(path)
    return path


@dataclass(eq=False)
class CvLasso:
    """A cross-validated lasso path.

    Attributes
    ----------
    lambdas : ndarray of shape (k,)
        The full-data path's penalties (every fold's grid).
    cv_mean, cv_se : ndarray of shape (k,)
        Weighted mean held-out MSE over the folds and its standard error.
    index_min, index_1se : int
        The fit with the smallest cv_mean, and the largest penalty within one
        standard error of it.
    lambda_min, lambda_1se : float
        Their penalties.
    fold_ids : ndarray of int32, shape (n,)
        The fold of each row.
    n_folds : int
    path : LassoPath
        The full-data path.
    fold_mse : ndarray of shape (k, n_folds) or None
        Each fold's held-out mean squared error at each penalty.
    """

    lambdas: np.ndarray
    cv_mean: np.ndarray
    cv_se: np.ndarray
    index_min: int
    index_1se: int
    lambda_min: float
    lambda_1se: float
    fold_ids: np.ndarray
    n_folds: int
    path: LassoPath
    fold_mse: Optional[np.ndarray] = None

    def predict(self, X: Any, s: Union[str, float] = "lambda_1se") -> np.ndarray:
        """Predictions of the full-data path at ``"lambda_min"``, ``"lambda_1se"``
        or a penalty."""
        if isinstance(s, str):
            if s not in ("lambda_min", "lambda_1se"):
                raise ValueError(f"s = {s!r}: use 'lambda_min', 'lambda_1se' or a penalty")
            s = getattr(self, s)
        return self.path.predict(X, s)


def cv_lasso(X: Any, y: Any, *, n_folds: int = 10, fold_ids: Any = None, seed: int = 0,
             n_threads: Optional[int] = None, **path_options) -> CvLasso:
    """K-fold cross-validation of the lasso path, as cv.glmnet does it.

    The full data's path gives the grid; each fold's training rows are fitted
    on it, and the held-out squared errors are averaged with the weights.

    Parameters
    ----------
    X, y
        As for `lasso_path` (X read in place when Fortran-ordered float64).
    n_folds : int
        K, 3 <= K <= n; ignored when `fold_ids` is given.
    fold_ids : array-like of int, shape (n,), optional
        The fold 0 ... K-1 of every row, each used at least once.
    seed : int
        Seed of the fold assignment (the engine's own generator: the same folds
        on every machine).
    n_threads : int, optional
        Threads fitting the folds (default: the cores); the same result for any.
    **path_options
        Any keyword of `lasso_path` (weights, penalty_factor, lambdas, ...).

    Returns
    -------
    CvLasso

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, before anything is fitted.
    KeyboardInterrupt
        On Ctrl-C; nothing is returned.
    """
    problem = _problem(X, y, **path_options)
    n = problem.X.shape[0]
    options = _engine.cv_options()
    ids = None
    if fold_ids is not None:
        ids, options.n_folds = _inputs.fold_ids(fold_ids, n)
        options.fold_ids = _engine.pointer(ids, _engine._I32_P)
    else:
        options.n_folds = _inputs.integer("n_folds", n_folds, 3, n)
    options.seed = _inputs.integer("seed", seed, 0, 2**64 - 1)
    options.n_threads = 0 if n_threads is None else _inputs.integer("n_threads", n_threads, 1)
    result = _engine._CV_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, f"{options.n_folds}-fold CV")
    try:
        with _engine.progress_callback(problem.options, _progress.reporter(bar)):
            _engine.check(engine().morvane_cv_lasso(
                _engine.address(problem.X), n, problem.X.shape[1], _engine.address(problem.y),
                ctypes.byref(problem.options), ctypes.byref(options), ctypes.byref(result)))
        cv = _copy_cv(result.contents, n, problem.names)
    finally:
        bar.close()
        engine().morvane_cv_free(result)
    _warn_unconverged(cv.path)
    return cv


def _copy_cv(cv: _engine.Cv, n: int, names: Optional[List[str]]) -> CvLasso:
    path = _copy_path(cv.path.contents, names)
    k = len(path.lambdas)
    return CvLasso(
        lambdas=path.lambdas, cv_mean=_engine.copy(cv.cv_mean, k, np.float64),
        cv_se=_engine.copy(cv.cv_se, k, np.float64), index_min=int(cv.index_min),
        index_1se=int(cv.index_1se), lambda_min=cv.lambda_min, lambda_1se=cv.lambda_1se,
        fold_ids=_engine.copy(cv.fold_ids, n, np.int32), n_folds=int(cv.n_folds), path=path,
        fold_mse=_engine.copy(cv.fold_mse, k * int(cv.n_folds), np.float64)
        .reshape(int(cv.n_folds), k).T)
