"""fit_path and cv_path: calls of the path engine, and their results."""

import ctypes
import warnings
from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _call, _convert, _native, _progress
from ._call import Names

Penalties = Union[float, np.ndarray, None]

# A sparse X's parts by scipy's names.
SPARSE_NAMES = {"X.col_start": "X.indptr", "X.row_index": "X.indices", "X.value": "X.data",
                "X.n_rows": _convert.ROWS, "X.n_cols": _convert.COLUMNS}
# fit_path and cv_path use the engine's names, but for these.
PATH_NAMES = Names({"intercept": "fit_intercept", "n": _convert.ROWS, "p": _convert.COLUMNS,
                    **SPARSE_NAMES})

# What the engine says about a Path's arrays (the morvane_fits view), and
# about the rows and penalties of coef_at and predict.
_VIEW_NAMES = {"fits.lambda": "lambdas", "fits.intercept": "intercept",
               "fits.coef_start": "_coef_start", "fits.coef_index": "_coef_index",
               "fits.coef_value": "_coef_value", "fits.n_fits": "the number of fits",
               "fits.n_features": "the number of features", "X_new": "X", "n_new": "X's rows",
               **{name.replace("X.", "X_new."): text for name, text in SPARSE_NAMES.items()}}
MEASURES = {None: _native.MEASURE_DEFAULT, "mse": _native.MEASURE_MSE,
            "mae": _native.MEASURE_MAE}
_MEASURE_NAMES = {_native.MEASURE_MSE: "mse", _native.MEASURE_MAE: "mae"}


def _array_of(name: str, values: Any, length: Optional[int], dtype) -> np.ndarray:
    """`values` as a contiguous aligned 1-D array of `dtype` with `length`
    entries (any number for None): the memory handed to the engine."""
    a = _convert.array(name, values)
    if a.ndim != 1 or (length is not None and a.shape[0] != length):
        count = "" if length is None else f" of {length} entries"
        raise ValueError(f"{name} must be a 1-D array{count}, got shape {a.shape}")
    return _convert.native(a, dtype, "C")


@dataclass(eq=False)
class Path:
    """A fitted path: fit k goes with the penalty ``lambdas[k]``.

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

    A Path built by hand (from saved arrays, say) predicts as the fitted one;
    the engine checks what it reads (``lambdas``, ``intercept`` and the
    sparse form of ``coef``, made when the Path is built).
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

    def __post_init__(self):
        if self._coef_start is None:   # built by hand: the sparse form of coef
            coef = self._dense()
            fits, index = np.nonzero(coef.T)
            self._coef_start = np.searchsorted(fits, np.arange(coef.shape[1] + 1))
            self._coef_index = index.astype(np.int32)
            self._coef_value = coef.T[fits, index]

    def _dense(self) -> np.ndarray:
        coef = _convert.array("coef", self.coef)
        if coef.ndim != 2:
            raise ValueError(f"coef must be 2-D (p by the fits), got shape {coef.shape}")
        return coef

    @property
    def n_features(self) -> int:
        return self._dense().shape[0]

    def _fits(self) -> Tuple[_native.MorvaneFits, list]:
        """The morvane_fits view of this path's arrays, and the arrays it points
        into (to be kept alive while the engine reads them). The attributes are
        public, so each is converted again here: one replaced since the Path
        was built must not make the engine read past it."""
        lambdas = _array_of("lambdas", self.lambdas, None, np.float64)
        k = len(lambdas)
        intercept = _array_of("intercept", self.intercept, k, np.float64)
        start = _array_of("_coef_start", self._coef_start, k + 1, np.int64)
        nonzero = int(start[-1])
        index = _array_of("_coef_index", self._coef_index, nonzero, np.int32)
        value = _array_of("_coef_value", self._coef_value, nonzero, np.float64)
        arrays = [lambdas, intercept, start, index, value]
        address = [ctypes.cast(a.ctypes.data, kind) for a, kind in zip(arrays, (
            _native._REAL_P, _native._REAL_P, _native._I64_P, _native._I32_P, _native._REAL_P))]
        view = _native.MorvaneFits(ctypes.sizeof(_native.MorvaneFits), self.n_features, k,
                                   *address, n_classes=1, gamma=1.0)
        return view, arrays

    def coef_at(self, s: Union[float, np.ndarray]):
        """The intercept and the coefficients at the penalty or penalties `s`.

        Interpolated linearly in the penalty between the neighbouring fits, as
        glmnet's ``coef(fit, s)``.

        Returns
        -------
        intercept : float, or ndarray of shape (m,) for m penalties
        coef : ndarray of shape (p,), or (p, m) for m penalties
        """
        scalar = np.ndim(s) == 0
        penalties = _convert.grid("s", _convert.real("s", s) if scalar else s)
        view, _alive = self._fits()
        m = len(penalties)
        intercepts, beta = np.empty(m), np.empty((view.n_features, m), order="F")
        _call.check(_native.engine().morvane_coef(
            ctypes.byref(view), penalties.ctypes.data, m, intercepts.ctypes.data,
            beta.ctypes.data), _view_names(scalar))
        return (float(intercepts[0]), beta[:, 0]) if scalar else (intercepts, beta)

    def predict(self, X: Any, s: Penalties = None) -> np.ndarray:
        """Predictions for the rows of `X` at the penalties `s`.

        Parameters
        ----------
        X : array-like or scipy.sparse matrix of shape (m, p)
            New rows; copied once unless Fortran-ordered float64 (a sparse X
            as `fit_path` takes it).
        s : float, array-like of floats, or None
            Penalties (interpolated as in `coef_at`); None: every fitted one.

        Returns
        -------
        ndarray of shape (m,) for a scalar `s`, else (m, len(s)).
        """
        view, _alive = self._fits()   # first: X's columns are checked against it
        X_new = _convert.design(X)
        if X_new.shape[1] != view.n_features:
            raise ValueError(f"X must have p = {view.n_features} columns, as the path's "
                             f"coefficients, got shape {X_new.shape}")
        scalar = s is not None and np.ndim(s) == 0
        penalties = _alive[0] if s is None else _convert.grid(
            "s", _convert.real("s", s) if scalar else s)
        out = np.empty((X_new.shape[0], len(penalties)), order="F")
        if isinstance(X_new, _convert.Csc):
            status = _native.engine().morvane_predict_csc(
                ctypes.byref(view), ctypes.byref(X_new.view), penalties.ctypes.data,
                len(penalties), out.ctypes.data)
        else:
            status = _native.engine().morvane_predict(
                ctypes.byref(view), X_new.ctypes.data, X_new.shape[0], penalties.ctypes.data,
                len(penalties), out.ctypes.data)
        _call.check(status, _view_names(scalar))
        return out[:, 0] if scalar else out


def _view_names(scalar_s: bool) -> Names:
    return Names(_VIEW_NAMES, frozenset({"s"}) if scalar_s else frozenset())


def _copy(pointer, length: int, dtype) -> np.ndarray:
    """A NumPy copy of `length` elements behind a ctypes pointer."""
    if length == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(length,)).astype(dtype, copy=True)


def _copy_path(path: _native.MorvanePath, names: Optional[List[str]]) -> Path:
    """A Path holding copies of everything in the engine's path."""
    k, p = path.n_fits, path.n_features
    start = _copy(path.coef_start, k + 1, np.int64)
    index = _copy(path.coef_index, int(start[-1]), np.int32)
    value = _copy(path.coef_value, int(start[-1]), np.float64)
    coef = np.zeros((p, k))
    coef[index, np.repeat(np.arange(k), np.diff(start))] = value
    return Path(
        lambdas=_copy(path.lambda_, k, np.float64), intercept=_copy(path.intercept, k, np.float64),
        coef=coef, df=_copy(path.df, k, np.int64), dev_ratio=_copy(path.dev_ratio, k, np.float64),
        sweeps=_copy(path.sweeps, k, np.int64), gap=_copy(path.gap, k, np.float64),
        kkt=_copy(path.kkt, k, np.float64), converged=_copy(path.converged, k, np.intc) != 0,
        null_deviance=path.null_deviance, lambda_max=path.lambda_max, feature_names=names,
        _coef_start=start, _coef_index=index, _coef_value=value)


@dataclass
class _Problem:
    """Converted data and options, kept alive for the duration of an engine call."""

    X: Union[np.ndarray, _convert.Csc]
    y: np.ndarray
    options: _native.MorvanePathOptions
    names: Optional[List[str]]
    verbose: bool
    arrays: list

    def call(self, dense, sparse, *rest):
        """The engine function for this X (dense or sparse) and its arguments:
        X, then y, then `rest`."""
        if isinstance(self.X, _convert.Csc):
            return sparse, (ctypes.byref(self.X.view), self.y.ctypes.data, *rest)
        return dense, (self.X.ctypes.data, self.X.shape[0], self.X.shape[1], self.y.ctypes.data,
                       *rest)


def _problem(X, y, names: Names, weights=None, penalty_factor=None, lambdas=None,
             n_lambdas=100, lambda_min_ratio=None, standardize=True, fit_intercept=True,
             tol=1e-4, max_sweeps=100_000, max_nonzero=None, early_stop=True, verbose=False,
             initial_coef=None) -> _Problem:
    """The engine's arguments, converted (and named as `names` says); every
    value is the engine's to check."""
    of = names.of
    feature_names = _convert.feature_names(X)
    X = _convert.design(X)
    n, p = X.shape
    y = _convert.vector("y", y, n, _convert.ROWS)
    weights = _convert.optional_vector(of("weights"), weights, n, _convert.ROWS)
    penalty_factor = _convert.optional_vector(of("penalty_factor"), penalty_factor, p,
                                              _convert.COLUMNS)
    initial_coef = _convert.optional_vector(of("initial_coef"), initial_coef, p,
                                            _convert.COLUMNS)
    options = _native.path_options()
    if lambdas is not None:
        lambdas = _convert.grid(of("lambdas"), lambdas)
        options.n_lambdas = len(lambdas)
    else:
        options.n_lambdas = _convert.integer(of("n_lambdas"), n_lambdas)
    if lambda_min_ratio is not None:   # None: the engine's rule
        options.lambda_min_ratio = _convert.real(of("lambda_min_ratio"), lambda_min_ratio)
    options.standardize = _convert.flag("standardize", standardize)
    options.intercept = _convert.flag(of("intercept"), fit_intercept)
    options.tol = _convert.real("tol", tol)
    options.max_sweeps = _convert.integer(of("max_sweeps"), max_sweeps)
    options.max_nonzero = _convert.optional_integer("max_nonzero", max_nonzero, -1)
    options.early_stop = _convert.flag("early_stop", early_stop)
    for name, values in (("weights", weights), ("penalty_factor", penalty_factor),
                         ("lambdas", lambdas), ("initial_coef", initial_coef)):
        setattr(options, name, None if values is None else ctypes.cast(values.ctypes.data,
                                                                       _native._REAL_P))
    return _Problem(X, y, options, feature_names, _convert.flag("verbose", verbose),
                    [weights, penalty_factor, lambdas, initial_coef])


def _fit_path(X, y, names: Names, **options) -> Path:
    problem = _problem(X, y, names, **options)
    result = _native.PATH_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "path")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_fit_path, engine.morvane_fit_path_csc,
                                ctypes.byref(problem.options), ctypes.byref(result)),
                  problem.options, _progress.reporter(bar), names)
        path = _copy_path(result.contents, problem.names)
    finally:
        bar.close()
        _native.engine().morvane_path_free(result)
    _call.warn_unconverged(path.lambdas, path.converged, names)
    return path


def fit_path(X: Any, y: Any, *, weights: Any = None, penalty_factor: Any = None,
             lambdas: Any = None, n_lambdas: int = 100,
             lambda_min_ratio: Optional[float] = None, standardize: bool = True,
             fit_intercept: bool = True, tol: float = 1e-4, max_sweeps: int = 100_000,
             max_nonzero: Optional[int] = None, early_stop: bool = True,
             verbose: bool = False, initial_coef: Any = None) -> Path:
    """Fits the regularisation path of y on X, as glmnet does for family
    "gaussian" (the lasso).

    Minimises (1/(2*sum(w))) * sum_i w_i*(y_i - b0 - x_i b)^2 + lambda * sum_j pf_j*|b_j|
    along a decreasing grid of penalties, by the engine of libmorvane_path.
    Every value is checked by the engine; its errors name this function's
    arguments.

    Parameters
    ----------
    X : array-like of shape (n, p)
        The design. A Fortran-ordered float64 ndarray or np.memmap is read in
        place, never copied; anything else (a C-ordered array, another dtype,
        a list, a pandas DataFrame) is copied once into a Fortran-ordered
        float64 array. A scipy.sparse matrix or array is read on its
        non-zeros: in place when it is canonical CSC of float64 with int32
        indices, otherwise converted once to that (CSR, COO and the others;
        a SparseEfficiencyWarning says what was copied), never densified.
    y : array-like of shape (n,)
        The response.
    weights : array-like of shape (n,), optional
        Observation weights >= 0, not all 0 (None: all 1).
    penalty_factor : array-like of shape (p,), optional
        Factors pf_j >= 0 (0: unpenalised), rescaled to sum to p as in glmnet
        (None: all 1).
    lambdas : array-like, optional
        A strictly decreasing grid of penalties >= 0, fitted whole (None: a
        grid of `n_lambdas` penalties from lambda_max down to
        lambda_min_ratio * lambda_max).
    n_lambdas : int
        Size of the generated grid.
    lambda_min_ratio : float in (0, 1), optional
        The generated grid's smallest penalty over lambda_max; None: glmnet's
        rule, as the engine applies it.
    standardize : bool
        Penalise the coefficients of columns scaled to unit weighted variance;
        the coefficients are always returned on the scale of X.
    fit_intercept : bool
        Fit an unpenalised intercept.
    tol : float
        The accuracy every fit is certified to: its duality gap (``gap``) is
        at most tol times the null objective, so its objective is within that
        of the optimum, whatever the data.
    max_sweeps : int
        Cap on the sweeps of one penalty; a fit reaching it warns.
    max_nonzero : int, optional
        glmnet's ``dfmax``: a generated path ends after the first fit with more
        non-zero coefficients (None: no cap).
    early_stop : bool
        End a generated path early as glmnet does (deviance ratio >= 0.999 or
        barely changing).
    verbose : bool
        Show a progress bar (tqdm, when installed).
    initial_coef : array-like of shape (p,), optional
        Starting coefficients of the first penalty (a warm start).

    Returns
    -------
    Path

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, before anything is fitted.
    KeyboardInterrupt
        On Ctrl-C during the fit, which stops within a kernel sweep; nothing
        is returned.

    Warns
    -----
    ConvergenceWarning
        When any fit reached `max_sweeps`.
    """
    return _fit_path(X, y, PATH_NAMES, weights=weights, penalty_factor=penalty_factor,
                     lambdas=lambdas, n_lambdas=n_lambdas, lambda_min_ratio=lambda_min_ratio,
                     standardize=standardize, fit_intercept=fit_intercept, tol=tol,
                     max_sweeps=max_sweeps, max_nonzero=max_nonzero, early_stop=early_stop,
                     verbose=verbose, initial_coef=initial_coef)


@dataclass(eq=False)
class CvPath:
    """A cross-validated path.

    Attributes
    ----------
    lambdas : ndarray of shape (k,)
        The full-data path's penalties (every fold's grid).
    cv_mean, cv_se : ndarray of shape (k,)
        Weighted mean held-out error over the folds and its standard error.
    index_min, index_1se : int
        The fit with the smallest cv_mean, and the largest penalty within one
        standard error of it.
    lambda_min, lambda_1se : float
        Their penalties.
    fold_ids : ndarray of int32, shape (n,)
        The fold of each row.
    n_folds : int
    path : Path
        The full-data path.
    fold_error : ndarray of shape (k, n_folds) or None
        Each fold's held-out error at each penalty.
    measure : str
        What the errors measure: "mse" (mean squared error) or "mae" (mean
        absolute error).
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
    path: Path
    fold_error: Optional[np.ndarray] = None
    measure: str = "mse"

    @property
    def fold_mse(self) -> Optional[np.ndarray]:
        """Deprecated name of `fold_error`."""
        warnings.warn("CvPath.fold_mse is deprecated: use fold_error", DeprecationWarning,
                      stacklevel=2)
        return self.fold_error

    def predict(self, X: Any, s: Union[str, float] = "lambda_1se") -> np.ndarray:
        """Predictions of the full-data path at ``"lambda_min"``, ``"lambda_1se"``
        or a penalty."""
        if isinstance(s, str):
            if s not in ("lambda_min", "lambda_1se"):
                raise ValueError(f"s = {s!r}: use 'lambda_min', 'lambda_1se' or a penalty")
            s = getattr(self, s)
        return self.path.predict(X, s)


def _cv_path(X, y, names: Names, n_folds=10, fold_ids=None, seed=0, n_threads=None,
             measure=None, **path_options) -> CvPath:
    problem = _problem(X, y, names, **path_options)
    n = problem.X.shape[0]
    options = _native.cv_options()
    if fold_ids is not None:
        ids = _convert.fold_ids(fold_ids, n, names.of("fold_ids"))
        options.fold_ids = ctypes.cast(ids.ctypes.data, _native._I32_P)
    options.n_folds = _convert.integer(names.of("n_folds"), n_folds)
    options.seed = _convert.integer("seed", seed, _convert.UINT64)
    options.n_threads = _convert.optional_integer(names.of("n_threads"), n_threads, 0)
    if measure not in MEASURES:
        raise ValueError(f"measure = {measure!r}: use one of {list(MEASURES)}")
    options.measure = MEASURES[measure]
    result = _native.CV_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "cross-validation")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_cv_path, engine.morvane_cv_path_csc,
                                ctypes.byref(problem.options), ctypes.byref(options),
                                ctypes.byref(result)),
                  problem.options, _progress.reporter(bar), names)
        cv = _copy_cv(result.contents, problem.names)
    finally:
        bar.close()
        _native.engine().morvane_cv_free(result)
    _call.warn_unconverged(cv.path.lambdas, cv.path.converged, names)
    return cv


def _copy_cv(cv: _native.MorvaneCv, names: Optional[List[str]]) -> CvPath:
    path = _copy_path(cv.path.contents, names)
    k, folds = len(path.lambdas), int(cv.n_folds)
    return CvPath(
        lambdas=path.lambdas, cv_mean=_copy(cv.cv_mean, k, np.float64),
        cv_se=_copy(cv.cv_se, k, np.float64), index_min=int(cv.index_min),
        index_1se=int(cv.index_1se), lambda_min=cv.lambda_min, lambda_1se=cv.lambda_1se,
        fold_ids=_copy(cv.fold_ids, int(cv.n_rows), np.int32), n_folds=folds, path=path,
        fold_error=_copy(cv.fold_error, k * folds, np.float64).reshape(folds, k).T,
        measure=_MEASURE_NAMES[cv.measure])


def cv_path(X: Any, y: Any, *, n_folds: int = 10, fold_ids: Any = None, seed: int = 0,
            n_threads: Optional[int] = None, measure: Optional[str] = None,
            **path_options) -> CvPath:
    """K-fold cross-validation of the path, as cv.glmnet does it.

    The full data's path gives the grid; each fold's training rows are fitted
    on it, and the held-out errors are averaged with the weights.

    Parameters
    ----------
    X, y
        As for `fit_path` (X read in place when Fortran-ordered float64).
    n_folds : int
        K, 3 <= K <= n; not used when `fold_ids` is given.
    fold_ids : array-like of int, shape (n,), optional
        The fold 0 ... K-1 of every row, each used at least once (None: drawn
        from `seed`).
    seed : int
        Seed of the fold assignment (the engine's own generator: the same folds
        on every machine).
    n_threads : int, optional
        Threads fitting the folds (None: the engine's choice, all cores); the
        same result for any number.
    measure : {"mse", "mae"}, optional
        What the held-out rows measure, as cv.glmnet's ``type.measure``
        (None: the model's own, the mean squared error).
    **path_options
        Any keyword of `fit_path` (weights, penalty_factor, lambdas, ...).

    Returns
    -------
    CvPath

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, before anything is fitted.
    KeyboardInterrupt
        On Ctrl-C, which stops the fit within a kernel sweep; nothing is
        returned.
    """
    return _cv_path(X, y, PATH_NAMES, n_folds=n_folds, fold_ids=fold_ids, seed=seed,
                    n_threads=n_threads, measure=measure, **path_options)
