"""fit_path and cv_path: calls of the path engine, and their results."""

import ctypes
import warnings
from dataclasses import InitVar, dataclass, field
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _call, _convert, _native, _progress
from ._call import Names
from ._columns import Columns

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
               "fits.n_features": "the number of features", "fits.gamma": "gamma",
               "fits.family": "family", "fits.n_classes": "the number of classes",
               "X_new": "X", "n_new": "X's rows",
               **{name.replace("X.", "X_new."): text for name, text in SPARSE_NAMES.items()}}

# glmnet's names of the engine's enumerations.
FAMILIES = {"gaussian": _native.GAUSSIAN, "binomial": _native.BINOMIAL,
            "poisson": _native.POISSON, "multinomial": _native.MULTINOMIAL, "cox": _native.COX}
_FAMILY_NAMES = {number: name for name, number in FAMILIES.items()}
TIES = {"breslow": _native.TIES_BRESLOW, "efron": _native.TIES_EFRON}
# scikit-learn's precompute (a Gram matrix of the caller's is not taken).
PRECOMPUTE = {"auto": _native.GRAM_AUTO, True: _native.GRAM_ON, False: _native.GRAM_OFF}
PREDICT_TYPES = {"link": _native.PREDICT_LINK, "response": _native.PREDICT_RESPONSE,
                 "class": _native.PREDICT_CLASS}
# cv.glmnet's type.measure names; None: the family's own.
MEASURES = {None: _native.MEASURE_DEFAULT, "mse": _native.MEASURE_MSE,
            "mae": _native.MEASURE_MAE, "deviance": _native.MEASURE_DEVIANCE,
            "class": _native.MEASURE_CLASS, "auc": _native.MEASURE_AUC, "C": _native.MEASURE_C}
_MEASURE_NAMES = {number: name for name, number in MEASURES.items() if name is not None}


def choice(name: str, value: Any, choices: dict) -> int:
    """The engine's number for one of the names in `choices`."""
    try:
        return choices[value]
    except (KeyError, TypeError):
        raise ValueError(f"{name} = {value!r}: use one of "
                         f"{[key for key in choices if key is not None]}") from None


def _array_of(name: str, values: Any, length: Optional[int], dtype) -> np.ndarray:
    """`values` as a contiguous aligned 1-D array of `dtype` with `length`
    entries (any number for None): the memory handed to the engine."""
    a = _convert.array(name, values)
    if a.ndim != 1 or (length is not None and a.shape[0] != length):
        count = "" if length is None else f" of {length} entries"
        raise ValueError(f"{name} must be a 1-D array{count}, got shape {a.shape}")
    return _convert.native(a, dtype, "C")


def _sparse_form(coef: np.ndarray):
    """The engine's form of coefficients (K*p, k): per fit, the non-zero
    variables (class c's variable j is c*p + j) and their values."""
    fits, index = np.nonzero(coef.T)
    return (np.searchsorted(fits, np.arange(coef.shape[1] + 1)), index.astype(np.int32),
            coef.T[fits, index])


def _stacked(name: str, coef: Any) -> np.ndarray:
    """Coefficients of shape (p, k), or (K, p, k) for K classes, as (K*p, k)."""
    coef = _convert.array(name, coef)
    if coef.ndim == 3:
        return coef.reshape(coef.shape[0] * coef.shape[1], coef.shape[2])
    if coef.ndim != 2:
        raise ValueError(f"{name} must be 2-D (p by the fits), or 3-D (the classes by p by "
                         f"the fits), got shape {coef.shape}")
    return coef


def _fit_major(name: str, intercept: Any, k: int, K: int) -> np.ndarray:
    """Intercepts of shape (k,), or (K, k), as the engine's k*K, fit by fit."""
    if K == 1:
        return _array_of(name, intercept, k, np.float64)
    a = _convert.array(name, intercept)
    if a.shape != (K, k):
        raise ValueError(f"{name} must have shape (K, k) = {(K, k)}, as the coefficients, "
                         f"got {a.shape}")
    return _convert.native(a.T.reshape(-1), np.float64, "C")


def _addresses(arrays, kinds):
    return [ctypes.cast(a.ctypes.data, kind) for a, kind in zip(arrays, kinds)]


_SPARSE_KINDS = (_native._I64_P, _native._I32_P, _native._REAL_P)


@dataclass(eq=False)
class Path:
    """A fitted path: fit k goes with the penalty ``lambdas[k]``.

    Attributes
    ----------
    lambdas : ndarray of shape (k,)
        The penalties, decreasing.
    intercept : ndarray of shape (k,), or (K, k) for the multinomial's K classes
        The intercepts (0 without one, and for the Cox model).
    coef : ndarray of shape (p, k), or (K, p, k) for the multinomial
        The coefficients on the scale of X, made dense from the stored
        non-zeros on each access (bind it once to index it in a loop).
        Assigning an array replaces the coefficients.
    sparse_coef : scipy.sparse.csc_matrix of shape (K*p, k)
        The same coefficients as stored: row c*p + j is class c's variable j.
    df : ndarray of shape (k,)
        Variables non-zero (in any class) in each fit.
    dev_ratio : ndarray of shape (k,)
        Fraction of the null deviance explained.
    sweeps : ndarray of shape (k,)
        Kernel sweeps spent on each penalty.
    gap : ndarray of shape (k,)
        Duality gaps over the null objective: the optimality certificate (NaN
        for a Cox model with an unpenalised column, which the KKT conditions
        certify).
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
    family : str
        "gaussian", "binomial", "poisson", "multinomial" or "cox".
    classes : ndarray or None
        The multinomial's class labels, in the order of the classes of
        ``coef``; predictions of type "class" are these labels.
    rounds : ndarray of shape (k,) or None
        Quadratic approximations (Newton steps) of each fit.
    relaxed_intercept, relaxed_coef, relaxed_dev_ratio : ndarray or None
        With ``relax=True``: each fit refitted on its active set without the
        penalty, shaped as ``intercept``, ``coef`` and ``dev_ratio``
        (``sparse_relaxed_coef`` as ``sparse_coef``).

    A Path keeps the coefficients' non-zeros only, so it pickles to about
    their size. A Path built by hand (from saved arrays, say) predicts as the
    fitted one; the engine checks what it reads (``lambdas``, ``intercept``
    and the non-zeros of ``coef``, taken when the Path is built).
    """

    lambdas: np.ndarray
    intercept: np.ndarray
    coef: InitVar[Optional[np.ndarray]]
    df: np.ndarray
    dev_ratio: np.ndarray
    sweeps: np.ndarray
    gap: np.ndarray
    kkt: np.ndarray
    converged: np.ndarray
    null_deviance: float
    lambda_max: float
    feature_names: Optional[List[str]] = None
    family: str = "gaussian"
    classes: Optional[np.ndarray] = None
    rounds: Optional[np.ndarray] = None
    relaxed_intercept: Optional[np.ndarray] = None
    relaxed_coef: InitVar[Optional[np.ndarray]] = None
    relaxed_dev_ratio: Optional[np.ndarray] = None
    # The engine's form of the coefficients (start, index, value per fit, see
    # _sparse_form), and the shape of a fit's dense coefficients: (p,) or (K, p).
    _coef_start: np.ndarray = field(default=None, repr=False)
    _coef_index: np.ndarray = field(default=None, repr=False)
    _coef_value: np.ndarray = field(default=None, repr=False)
    _relaxed: Optional[tuple] = field(default=None, repr=False)
    _coef_rows: Optional[tuple] = field(default=None, repr=False)

    def __post_init__(self, coef, relaxed_coef):
        if coef is not None or self._coef_start is None:   # built by hand
            self._set_coef(coef)
        if relaxed_coef is not None:
            self._set_relaxed_coef(relaxed_coef)

    def __setstate__(self, state):
        # A Path pickled before the coefficients were kept sparse holds them dense.
        coef = state.pop("coef", None)
        state.pop("relaxed_coef", None)
        self.__dict__.update(state)
        if coef is not None:
            self._coef_rows = _convert.array("coef", coef).shape[:-1]

    def _set_coef(self, coef: Any) -> None:
        coef = _convert.array("coef", coef)
        self._coef_start, self._coef_index, self._coef_value = _sparse_form(
            _stacked("coef", coef))
        self._coef_rows = coef.shape[:-1]

    def _set_relaxed_coef(self, coef: Any) -> None:
        self._relaxed = None if coef is None else _sparse_form(_stacked("relaxed_coef", coef))

    def _dense(self, start, index, value) -> np.ndarray:
        k = len(start) - 1
        coef = np.zeros((int(np.prod(self._coef_rows)), k))
        coef[index, np.repeat(np.arange(k), np.diff(start))] = value
        return coef.reshape(*self._coef_rows, k)

    def _csc(self, start, index, value):
        from scipy.sparse import csc_matrix
        return csc_matrix((value, index, start), copy=True,
                          shape=(int(np.prod(self._coef_rows)), len(start) - 1))

    @property
    def sparse_coef(self):
        """The coefficients as stored, a scipy.sparse.csc_matrix of shape
        (K*p, k): row c*p + j is class c's variable j (K = 1 but for the
        multinomial), column k the fit of ``lambdas[k]``."""
        return self._csc(self._coef_start, self._coef_index, self._coef_value)

    @property
    def sparse_relaxed_coef(self):
        """The relaxed fits' coefficients as `sparse_coef`, or None without them."""
        return None if self._relaxed is None else self._csc(*self._relaxed)

    @property
    def n_features(self) -> int:
        return self._coef_rows[-1]

    @property
    def n_classes(self) -> int:
        """The linear predictors: the multinomial's classes, 1 otherwise."""
        return self._coef_rows[0] if len(self._coef_rows) == 2 else 1

    def _fits(self, gamma: Any = 1.0) -> Tuple[_native.MorvaneFits, list]:
        """The morvane_fits view of this path's arrays, and the arrays it points
        into (to be kept alive while the engine reads them). The attributes are
        public, so each is converted again here: one replaced since the Path
        was built must not make the engine read past it."""
        lambdas = _array_of("lambdas", self.lambdas, None, np.float64)
        k, K = len(lambdas), self.n_classes
        intercept = _fit_major("intercept", self.intercept, k, K)
        start = _array_of("_coef_start", self._coef_start, k + 1, np.int64)
        nonzero = int(start[-1])
        index = _array_of("_coef_index", self._coef_index, nonzero, np.int32)
        value = _array_of("_coef_value", self._coef_value, nonzero, np.float64)
        arrays = [lambdas, intercept, start, index, value]
        view = _native.MorvaneFits(
            ctypes.sizeof(_native.MorvaneFits), self.n_features, k,
            *_addresses(arrays, (_native._REAL_P, _native._REAL_P) + _SPARSE_KINDS),
            family=choice("family", self.family, FAMILIES), n_classes=K,
            gamma=_convert.real("gamma", gamma))
        if self._relaxed is not None:
            relaxed = [_fit_major("relaxed_intercept", self.relaxed_intercept, k, K),
                       _array_of("relaxed _coef_start", self._relaxed[0], k + 1, np.int64)]
            nonzero = int(relaxed[1][-1])
            relaxed += [_array_of("relaxed _coef_index", self._relaxed[1], nonzero, np.int32),
                        _array_of("relaxed _coef_value", self._relaxed[2], nonzero,
                                  np.float64)]
            (view.relaxed_intercept, view.relaxed_coef_start, view.relaxed_coef_index,
             view.relaxed_coef_value) = _addresses(relaxed, (_native._REAL_P,) + _SPARSE_KINDS)
            arrays += relaxed
        return view, arrays

    def coef_at(self, s: Union[float, np.ndarray], gamma: float = 1.0):
        """The intercept and the coefficients at the penalty or penalties `s`.

        Interpolated linearly in the penalty between the neighbouring fits, as
        glmnet's ``coef(fit, s)``; with relaxed fits, blended as
        ``gamma * fit + (1 - gamma) * relaxed fit`` (glmnet's ``gamma``).

        Returns
        -------
        intercept : float, or ndarray of shape (m,) for m penalties; (K,) or
            (K, m) for the multinomial
        coef : ndarray of shape (p,), or (p, m) for m penalties; (K, p) or
            (K, p, m) for the multinomial
        """
        scalar = np.ndim(s) == 0
        penalties = _convert.grid("s", _convert.real("s", s) if scalar else s)
        view, _alive = self._fits(gamma)
        m, K, p = len(penalties), int(view.n_classes), int(view.n_features)
        intercepts, beta = np.empty((K, m), order="F"), np.empty((p, K, m), order="F")
        _call.check(_native.engine().morvane_coef(
            ctypes.byref(view), penalties.ctypes.data, m, intercepts.ctypes.data,
            beta.ctypes.data), _view_names(scalar))
        if K == 1:
            intercepts, beta = intercepts[0], beta[:, 0]
        else:
            beta = beta.transpose(1, 0, 2)
        if scalar:
            return (float(intercepts[0]) if K == 1 else intercepts[:, 0]), beta[..., 0]
        return intercepts, beta

    def predict(self, X: Any, s: Penalties = None, type: str = "link", offset: Any = None,
                gamma: float = 1.0) -> np.ndarray:
        """Predictions for the rows of `X` at the penalties `s`, as glmnet's
        ``predict(fit, newx, s, type, newoffset)``.

        Parameters
        ----------
        X : array-like or scipy.sparse matrix of shape (m, p)
            New rows; copied once, with a `CopyWarning`, unless
            Fortran-ordered float64 (a sparse X as `fit_path` takes it).
        s : float, array-like of floats, or None
            Penalties (interpolated as in `coef_at`); None: every fitted one.
        type : {"link", "response", "class"}
            The linear predictor; the fitted mean (the probability of y = 1
            for the binomial, of each class for the multinomial, exp(link)
            for the Poisson and Cox models); or the most probable class
            (binomial: 0 or 1; multinomial: its label in ``classes``).
        offset : array-like of shape (m,), or (m, K) for the multinomial, optional
            The new rows' offsets, as the fit's.
        gamma : float in [0, 1]
            With relaxed fits: the blend of fit and relaxed fit, as `coef_at`.

        Returns
        -------
        ndarray of shape (m,) for a scalar `s`, else (m, len(s)); for the
        multinomial's "link" and "response" (m, K) and (m, K, len(s)).
        """
        view, _alive = self._fits(gamma)   # first: X's columns are checked against it
        kind = choice("type", type, PREDICT_TYPES)
        X_new = _convert.design(X)
        if X_new.shape[1] != view.n_features:
            raise ValueError(f"X must have p = {view.n_features} columns, as the path's "
                             f"coefficients, got shape {X_new.shape}")
        m, K = X_new.shape[0], int(view.n_classes)
        offsets = None if offset is None else _offsets(offset, m, K)
        scalar = s is not None and np.ndim(s) == 0
        penalties = _alive[0] if s is None else _convert.grid(
            "s", _convert.real("s", s) if scalar else s)
        n_s = len(penalties)
        per_class = K if kind != _native.PREDICT_CLASS else 1
        out = np.empty((m, per_class, n_s), order="F")
        first = (ctypes.byref(X_new.view) if isinstance(X_new, _convert.Csc)
                 else X_new.ctypes.data)
        rest = (None if offsets is None else offsets.ctypes.data, penalties.ctypes.data, n_s,
                kind, out.ctypes.data)
        if isinstance(X_new, _convert.Csc):
            status = _native.engine().morvane_predict_as_csc(ctypes.byref(view), first, *rest)
        else:
            status = _native.engine().morvane_predict_as(ctypes.byref(view), first, m, *rest)
        _call.check(status, _view_names(scalar))
        if per_class == 1:
            out = out[:, 0]
        if kind == _native.PREDICT_CLASS:
            out = out.astype(np.int64)
            if self.classes is not None:
                out = np.asarray(self.classes)[out]
        return out[..., 0] if scalar else out


# Assigned once the dataclass is made: in its body they would be taken for the
# defaults of the coef and relaxed_coef arguments.
Path.coef = property(lambda self: self._dense(self._coef_start, self._coef_index,
                                              self._coef_value),
                     Path._set_coef, doc="The coefficients, (p, k) or (K, p, k), dense.")
Path.relaxed_coef = property(
    lambda self: None if self._relaxed is None else self._dense(*self._relaxed),
    Path._set_relaxed_coef, doc="The relaxed fits' coefficients as `coef`, or None.")


def _offsets(offset: Any, m: int, K: int) -> np.ndarray:
    """Offsets (m,), or (m, K) for K classes, as the engine's class-major m*K."""
    if K == 1:
        return _convert.vector("offset", offset, m, "n (the rows of X)")
    a = _convert.array("offset", offset)
    if a.shape != (m, K):
        raise ValueError(f"offset must have shape (n, K) = {(m, K)}, one column per class, "
                         f"got {a.shape}")
    return _convert.native(a.T.reshape(-1), np.float64, "C")


def _view_names(scalar_s: bool) -> Names:
    return Names(_VIEW_NAMES, frozenset({"s"}) if scalar_s else frozenset())


def _copy(pointer, length: int, dtype) -> np.ndarray:
    """A NumPy copy of `length` elements behind a ctypes pointer."""
    if length == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(length,)).astype(dtype, copy=True)


def _copy_fits(intercept, start, index, value, k: int, K: int):
    """Copies of one set of fits: the intercepts shaped (k,) or (K, k), and
    the coefficients' sparse form."""
    start = _copy(start, k + 1, np.int64)
    index = _copy(index, int(start[-1]), np.int32)
    value = _copy(value, int(start[-1]), np.float64)
    intercept = _copy(intercept, k * K, np.float64)
    if K > 1:
        intercept = intercept.reshape(k, K).T.copy()
    return intercept, (start, index, value)


def _copy_path(path: _native.MorvanePath, names: Optional[List[str]],
               classes: Optional[np.ndarray] = None) -> Path:
    """A Path holding copies of everything in the engine's path."""
    k, p, K = path.n_fits, path.n_features, max(1, int(path.n_classes))
    intercept, (start, index, value) = _copy_fits(
        path.intercept, path.coef_start, path.coef_index, path.coef_value, k, K)
    relaxed = {}
    if path.relaxed_coef_start:
        r_intercept, r_sparse = _copy_fits(
            path.relaxed_intercept, path.relaxed_coef_start, path.relaxed_coef_index,
            path.relaxed_coef_value, k, K)
        relaxed = dict(relaxed_intercept=r_intercept, _relaxed=r_sparse,
                       relaxed_dev_ratio=_copy(path.relaxed_dev_ratio, k, np.float64))
    return Path(
        lambdas=_copy(path.lambda_, k, np.float64), intercept=intercept, coef=None,
        df=_copy(path.df, k, np.int64), dev_ratio=_copy(path.dev_ratio, k, np.float64),
        sweeps=_copy(path.sweeps, k, np.int64), gap=_copy(path.gap, k, np.float64),
        kkt=_copy(path.kkt, k, np.float64), converged=_copy(path.converged, k, np.intc) != 0,
        null_deviance=path.null_deviance, lambda_max=path.lambda_max, feature_names=names,
        family=_FAMILY_NAMES.get(path.family, str(path.family)), classes=classes,
        rounds=_copy(path.rounds, k, np.int64), _coef_start=start, _coef_index=index,
        _coef_value=value, _coef_rows=(p,) if K == 1 else (K, p), **relaxed)


@dataclass
class _Problem:
    """Converted data and options, kept alive for the duration of an engine call."""

    X: Union[np.ndarray, _convert.Csc]
    y: np.ndarray
    options: _native.MorvanePathOptions
    names: Optional[List[str]]
    verbose: bool
    arrays: list
    errors: Names            # the engine's arguments in the caller's names
    classes: Optional[np.ndarray] = None

    def call(self, dense, sparse, *rest):
        """The engine function for this X (dense, sparse or `Columns`) and its
        arguments: X, then y, then `rest`."""
        if isinstance(self.X, Columns):
            view = self.X.view()
            return self._provided(dense.__name__, view), (ctypes.byref(view.struct),
                                                          self.y.ctypes.data, *rest)
        if isinstance(self.X, _convert.Csc):
            return sparse, (ctypes.byref(self.X.view), self.y.ctypes.data, *rest)
        return dense, (self.X.ctypes.data, self.X.shape[0], self.X.shape[1], self.y.ctypes.data,
                       *rest)


    def _provided(self, dense_name: str, view):
        """The engine's function of X through `Columns` for the dense one,
        raising what the columns' functions raised; `view` (the struct and
        its callbacks) is kept alive with it."""
        function = getattr(_native.engine(), dense_name + "_columns", None)
        if function is None:
            raise TypeError(f"X as morvane.Columns is taken by fit_path and cv_path, not by "
                            f"this function ({dense_name[len('morvane_'):]})")
        X = self.X

        def call(*args):
            status = function(*args)
            X.raise_failure()
            return status

        call.view = view
        return call


_LABEL_KINDS = "biufUSO"


def labels(name: str, values: Any, n: int) -> Tuple[np.ndarray, np.ndarray]:
    """Labels of any sortable dtype, one per row, as (the distinct labels in
    order, each row's code 0 ... K-1)."""
    a = _convert.array(name, values, _LABEL_KINDS, "labels (numbers or strings)")
    if a.ndim == 2 and 1 in a.shape and a.size == n:
        a = a.reshape(-1)
    if a.shape != (n,):
        raise ValueError(f"{name} must be 1-D with one label per row of X (n = {n}), "
                         f"got shape {a.shape}")
    try:
        classes, codes = np.unique(a, return_inverse=True)
    except TypeError as error:
        raise TypeError(f"{name} must hold labels of one sortable kind: {error}") from None
    return classes, codes.reshape(-1)


def survival(y: Any, n: int):
    """A Cox response as (times, event flags or None, the engine's names for
    them): a structured array of two fields, the event indicator then the
    time (scikit-survival's), a 2-column array [time, status] (glmnet's
    Surv), or times alone (every row an event)."""
    a = _convert.plain("y", y)
    fields = a.dtype.names if isinstance(a, np.ndarray) else None
    if fields is not None:
        if len(fields) != 2:
            raise ValueError(f"y as a structured array must have two fields, the event "
                             f"indicator then the time (as scikit-survival's), got {fields}")
        event, time = (f"y[{field!r}]" for field in fields)
        return (_convert.vector(time, a[fields[1]], n, _convert.ROWS),
                _convert.vector(event, a[fields[0]], n, _convert.ROWS),
                {"y": time, "status": event})
    a = _convert.array("y", a)
    if a.ndim == 2 and a.shape[1] == 2:
        return (_convert.vector("time of y", a[:, 0], n, _convert.ROWS),
                _convert.vector("status of y", a[:, 1], n, _convert.ROWS),
                {"y": "time of y", "status": "status of y"})
    return _convert.vector("y", a, n, _convert.ROWS), None, {}


def _response(y: Any, n: int, family: int):
    """One response as the engine takes it for `family`: (its values, the
    multinomial's classes or None, the linear predictors K, Cox's event
    flags or None, the engine's names renamed)."""
    if family == _native.MULTINOMIAL:
        classes, codes = labels("y", y, n)
        return _convert.native(codes, np.float64, "C"), classes, len(classes), None, {}
    if family == _native.COX:
        y, status, renamed = survival(y, n)
        return y, None, 1, status, renamed
    return _convert.vector("y", y, n, _convert.ROWS), None, 1, None, {}


def _responses(Y: Any, n: int, family: int):
    """The columns of Y (n, q) as the engine's n x q column-major array, in
    `_response`'s form; the classes are a list, each column's own, and K is
    None where the columns' class counts differ."""
    if family == _native.COX:
        raise ValueError("fit_paths does not take the Cox family (its response is a time "
                         "and a status per row): loop over fit_path for each response")
    if family == _native.MULTINOMIAL:
        a = _convert.array("Y", Y, _LABEL_KINDS, "labels (numbers or strings)")
    else:
        a = _convert.array("Y", Y)
    if a.ndim == 1:
        a = a.reshape(-1, 1)
    if a.ndim != 2 or a.shape[0] != n:
        raise ValueError(f"Y must have shape (n, q), one row per row of X (n = {n}) and one "
                         f"column per response, got shape {a.shape}")
    if family != _native.MULTINOMIAL:
        return _convert.native(a, np.float64, "F"), None, 1, None, {}
    coded = [labels(f"column {r} of Y", a[:, r], n) for r in range(a.shape[1])]
    classes = [c for c, _ in coded]
    counts = {len(c) for c in classes}
    values = np.empty(a.shape, order="F")
    for r, (_, codes) in enumerate(coded):
        values[:, r] = codes
    return values, classes, counts.pop() if len(counts) == 1 else None, None, {}


def _limits(name: str, value: Any, p: int) -> Tuple[Optional[np.ndarray], bool]:
    """Coefficient limits, a scalar standing for all p (glmnet's); and whether
    it was a scalar."""
    if value is None:
        return None, False
    if np.ndim(value) == 0:
        return np.full(p, _convert.real(name, value)), True
    return _convert.vector(name, value, p, _convert.COLUMNS), False


def _columns(name: str, values: Any) -> np.ndarray:
    """Column indices as a contiguous int32 vector (a scalar is one)."""
    a = _convert.array(name, values, "iu", "column indices")
    if a.ndim == 0:
        a = a.reshape(1)
    if a.ndim != 1:
        raise ValueError(f"{name} must be a 1-D array of column indices, got shape {a.shape}")
    if a.size and (a.min() < _convert.INT32.min or a.max() > _convert.INT32.max):
        raise ValueError(f"{name} must fit 32-bit ints, got {a.min()} to {a.max()}")
    return _convert.native(a, np.int32, "C")


def _problem(X, y, names: Names, weights=None, penalty_factor=None, lambdas=None,
             n_lambdas=100, lambda_min_ratio=None, standardize=True, fit_intercept=True,
             tol=1e-4, max_sweeps=100_000, max_nonzero=None, early_stop=True, verbose=False,
             initial_coef=None, family="gaussian", alpha=1.0, offset=None, exclude=None,
             relax=False, lower_limits=None, upper_limits=None, strata=None,
             ties="breslow", n_threads=None, precompute="auto", working_memory=None,
             response=None) -> _Problem:
    """The engine's arguments, converted (and named as `names` says); every
    value is the engine's to check. `response` converts y (default:
    `_response`, one response)."""
    response = response or _response
    of = names.of
    feature_names = _convert.feature_names(X)
    X = X if isinstance(X, Columns) else _convert.design(X)
    n, p = X.shape
    options = _native.path_options()
    options.family = choice("family", family, FAMILIES)
    y, classes, K, status, renamed = response(y, n, options.family)
    weights = _convert.optional_vector(of("weights"), weights, n, _convert.ROWS)
    penalty_factor = _convert.optional_vector(of("penalty_factor"), penalty_factor, p,
                                              _convert.COLUMNS)
    if (initial_coef is not None or offset is not None) and K is None:
        raise ValueError(f"{of('initial_coef') if offset is None else 'offset'} is shaped by "
                         f"the classes: every column of Y must have the same number of them")
    if initial_coef is not None and K > 1:   # (K, p): the engine's c*p + j
        start = _convert.array(of("initial_coef"), initial_coef)
        if start.shape != (K, p):
            raise ValueError(f"{of('initial_coef')} must have shape (K, p) = "
                             f"{(K, p)} for the multinomial, got {start.shape}")
        initial_coef = _convert.native(start.reshape(-1), np.float64, "C")
    else:
        initial_coef = _convert.optional_vector(of("initial_coef"), initial_coef, p,
                                                _convert.COLUMNS)
    if offset is not None:
        offset = _offsets(offset, n, K)
    lower, lower_scalar = _limits(of("lower_limits"), lower_limits, p)
    upper, upper_scalar = _limits(of("upper_limits"), upper_limits, p)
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
    options.alpha = _convert.real(of("alpha"), alpha)
    options.relax = _convert.flag("relax", relax)
    options.ties = choice("ties", ties, TIES)
    options.n_threads = _convert.optional_integer(of("n_threads"), n_threads, 0)
    options.gram = choice("precompute", precompute, PRECOMPUTE)
    if working_memory is not None:   # None: the engine's default
        options.working_memory = _convert.mebibytes("working_memory", working_memory)
    for name, values in (("weights", weights), ("penalty_factor", penalty_factor),
                         ("lambdas", lambdas), ("initial_coef", initial_coef),
                         ("offset", offset), ("status", status), ("lower_limits", lower),
                         ("upper_limits", upper)):
        setattr(options, name, None if values is None else ctypes.cast(values.ctypes.data,
                                                                       _native._REAL_P))
    arrays = [weights, penalty_factor, lambdas, initial_coef, offset, status, lower, upper]
    if exclude is not None:
        exclude = _columns(of("exclude"), exclude)
        options.exclude = ctypes.cast(exclude.ctypes.data, _native._I32_P)
        options.n_exclude = len(exclude)
    if strata is not None:
        strata = _convert.native(labels(of("strata"), strata, n)[1], np.int32, "C")
        options.strata = ctypes.cast(strata.ctypes.data, _native._I32_P)
    arrays += [exclude, strata]
    scalar = [name for name, is_scalar in (("lower_limits", lower_scalar),
                                           ("upper_limits", upper_scalar)) if is_scalar]
    return _Problem(X, y, options, feature_names, _convert.flag("verbose", verbose), arrays,
                    names.with_names(renamed, scalar), classes)


def _fit_path(X, y, names: Names, **options) -> Path:
    problem = _problem(X, y, names, **options)
    result = _native.PATH_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "path")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_fit_path, engine.morvane_fit_path_csc,
                                ctypes.byref(problem.options), ctypes.byref(result)),
                  problem.options, _progress.reporter(bar), problem.errors)
        path = _copy_path(result.contents, problem.names, problem.classes)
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
             verbose: bool = False, initial_coef: Any = None, family: str = "gaussian",
             alpha: float = 1.0, offset: Any = None, exclude: Any = None,
             relax: bool = False, lower_limits: Any = None, upper_limits: Any = None,
             strata: Any = None, ties: str = "breslow",
             n_threads: Optional[int] = None, precompute: Any = "auto",
             working_memory: Optional[int] = None) -> Path:
    """Fits the regularisation path of y on X, as glmnet(x, y, family, ...).

    Minimises (1/sum(w)) * sum_i w_i * loss_i + lambda * sum_j pf_j * ((1-alpha)/2 * b_j^2
    + alpha * |b_j|) along a decreasing grid of penalties, by the engine of
    libmorvane_path; loss_i is half the family's deviance of row i (the
    gaussian's: (y_i - b0 - x_i b)^2 / 2). Every value is checked by the
    engine; its errors name this function's arguments.

    Parameters
    ----------
    X : array-like of shape (n, p)
        The design. A Fortran-ordered float64 ndarray or np.memmap is read in
        place, never copied; anything else (a C-ordered array, another dtype,
        a list, a pandas DataFrame) is copied once into a Fortran-ordered
        float64 array. A scipy.sparse matrix or array is read on its
        non-zeros: in place when it is canonical CSC of float64 with int32
        indices, otherwise converted once to that (CSR, COO and the others),
        never densified. A copy of X warns with a `CopyWarning` that says
        what was copied and the copy's size. A `morvane.Columns` is read
        through its functions, with the bits of the same values in memory.
    y : array-like
        The response, by family: "gaussian" reals; "binomial" 0/1 labels or
        proportions in [0, 1] (with `weights` counting the trials); "poisson"
        counts; "multinomial" class labels of any sortable dtype (their
        distinct values in order are ``Path.classes``); "cox" a structured
        array of two fields, the event indicator then the time (as
        scikit-survival's ``Surv``), or an (n, 2) array [time, status]
        (glmnet's), or the times alone (every row an event).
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
    initial_coef : array-like of shape (p,), or (K, p) for the multinomial, optional
        Starting coefficients of the first penalty (a warm start).
    family : {"gaussian", "binomial", "poisson", "multinomial", "cox"}
        The model, glmnet's family. The multinomial's penalty is glmnet's
        ungrouped one (each class's coefficients on their own).
    alpha : float in [0, 1]
        The elastic-net mixing (1: the lasso).
    offset : array-like of shape (n,), or (n, K) for the multinomial, optional
        Added to the linear predictor (for the Poisson model, the log
        exposure); `Path.predict` then takes the new rows' offsets.
    exclude : array-like of int, optional
        Columns (0-based) left out of the fit: their coefficients are 0.
    relax : bool
        Also refit each fit's active set without the penalty (glmnet's
        ``relax=TRUE``): ``Path.relaxed_coef``, and ``gamma`` in `Path.predict`.
    lower_limits, upper_limits : float or array-like of shape (p,), optional
        Bounds on the coefficients (on the scale of X), <= 0 and >= 0; a
        scalar stands for every column, as in glmnet.
    strata : array-like of shape (n,), optional
        Cox: each row's stratum (labels of any sortable dtype).
    ties : {"breslow", "efron"}
        Cox: how tied event times are treated.
    n_threads : int, optional
        Threads for the passes over the columns (None or 0: the CPUs this
        process may use; passes too small to pay for threads run on one).
        The path is the same, bit for bit, for any count.
    precompute : {"auto", True, False}
        As scikit-learn's: True sweeps the gaussian's working set on the
        Cholesky factor of its Gram matrix (glmnet's type.gaussian =
        "covariance"), False on its rows; "auto" leaves the choice to the
        engine (the Gram factor on tall data). True for another family is
        refused. Every fit is certified on X either way.
    working_memory : int, optional
        MiB the copy of the working set's columns may take, as
        scikit-learn's ``working_memory`` counts them (None or 0: the memory
        the system has available, any copy under 64 MiB allowed). Past it
        the sweeps copy the other columns from X a part at a time: the same
        path, bit for bit, more slowly (for a memory-mapped X larger than
        the memory, the way to keep the machine from swapping). A budget
        that cannot hold the unpenalised columns and one column more is
        refused, naming it (the engine's message gives bytes). In
        `cv_path`, `fit_paths` and `stability_selection` it is each path's:
        as many budgets as paths run at once (`n_threads`) may be taken.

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
                     verbose=verbose, initial_coef=initial_coef, family=family, alpha=alpha,
                     offset=offset, exclude=exclude, relax=relax, lower_limits=lower_limits,
                     upper_limits=upper_limits, strata=strata, ties=ties,
                     n_threads=n_threads, precompute=precompute,
                     working_memory=working_memory)


PATHS_NAMES = PATH_NAMES.with_names({"q": "q (the columns of Y)"})


def _fit_paths(X, Y, names: Names, **options) -> List[Path]:
    problem = _problem(X, Y, names, response=_responses, **options)
    q = problem.y.shape[1]
    results = (_native.PATH_P * q)()   # NULLs until the engine succeeds
    bar = _progress.bar(problem.verbose, "paths")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_fit_paths, engine.morvane_fit_paths_csc, q,
                                ctypes.byref(problem.options), results),
                  problem.options, _progress.reporter(bar), problem.errors)
        classes = problem.classes or [None] * q
        paths = [_copy_path(results[r].contents, problem.names, classes[r]) for r in range(q)]
    finally:
        bar.close()
        for result in results:
            _native.engine().morvane_path_free(result)
    warn_unconverged_responses(paths, names)
    return paths


def warn_unconverged_responses(paths: List[Path], names: Names) -> None:
    """One ConvergenceWarning for the paths of the columns of Y, naming the
    first response with a fit that reached the sweep cap."""
    unconverged = [r for r, path in enumerate(paths) if not path.converged.all()]
    if unconverged:
        path = paths[unconverged[0]]
        _call.warn_unconverged(path.lambdas, path.converged, names,
                               f"column {unconverged[0]} of Y ({len(unconverged)} of "
                               f"{len(paths)} responses have such fits): ")


def fit_paths(X: Any, Y: Any, *, n_threads: Optional[int] = None,
              **path_options) -> List[Path]:
    """The paths of many responses on one X: ``fit_path(X, Y[:, r], ...)``
    for each column r of Y, bit for bit, fitted together.

    X is read (and checked) once, and the paths run at once on `n_threads`
    threads, one path each: the way to fit thousands of responses (genes,
    traits) on one design.

    Parameters
    ----------
    X
        As for `fit_path`: dense or scipy.sparse, read in place when it is
        Fortran-ordered float64 (or canonical CSC).
    Y : array-like of shape (n, q), or (n,) for one response
        One response per column, as `fit_path` takes y for the family:
        "gaussian", "binomial" and "poisson" reals; "multinomial" labels,
        each column with its own classes (``Path.classes``). The Cox family
        is not taken (a response is a time and a status per row): loop over
        `fit_path`.
    n_threads : int, optional
        Paths fitted at once (None or 0: the CPUs this process may use).
        Every path is the same, bit for bit, for any count.
    **path_options
        Any keyword of `fit_path` (family, weights, penalty_factor, lambdas,
        offset, verbose, ...), the same for every response. For the
        multinomial, an offset or initial_coef needs every column of Y to
        have the same number of classes.

    Returns
    -------
    list of Path
        One per column of Y, in order.

    Raises
    ------
    TypeError, ValueError
        On bad input before anything is fitted; a bad response is named by
        its column of Y.
    KeyboardInterrupt
        On Ctrl-C, which stops every path within a kernel sweep; nothing is
        returned.

    Warns
    -----
    ConvergenceWarning
        When any fit of any response reached `max_sweeps` (once, naming the
        first such response).
    """
    return _fit_paths(X, Y, PATHS_NAMES, n_threads=n_threads, **path_options)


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
        What the errors measure, cv.glmnet's ``type.measure``: "mse", "mae",
        "deviance", "class" (misclassification), "auc" or "C" (Harrell's
        concordance); for "auc" and "C" higher is better, and ``index_min``
        is the fit of the largest.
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

    def predict(self, X: Any, s: Union[str, float] = "lambda_1se", type: str = "link",
                offset: Any = None, gamma: float = 1.0) -> np.ndarray:
        """Predictions of the full-data path at ``"lambda_min"``, ``"lambda_1se"``
        or a penalty; `type`, `offset` and `gamma` as in `Path.predict`."""
        if isinstance(s, str):
            if s not in ("lambda_min", "lambda_1se"):
                raise ValueError(f"s = {s!r}: use 'lambda_min', 'lambda_1se' or a penalty")
            s = getattr(self, s)
        return self.path.predict(X, s, type=type, offset=offset, gamma=gamma)


def _cv_options(names: Names, n: int, n_folds=10, fold_ids=None, seed=0, n_threads=None,
                measure=None):
    """The engine's cross-validation options, and the fold ids they point to
    (None when drawn from the seed), to be kept alive with them."""
    options = _native.cv_options()
    ids = None
    if fold_ids is not None:
        ids = _convert.fold_ids(fold_ids, n, names.of("fold_ids"))
        options.fold_ids = ctypes.cast(ids.ctypes.data, _native._I32_P)
    options.n_folds = _convert.integer(names.of("n_folds"), n_folds)
    options.seed = _convert.integer("seed", seed, _convert.UINT64)
    options.n_threads = _convert.optional_integer(names.of("n_threads"), n_threads, 0)
    options.measure = choice(names.of("measure"), measure, MEASURES)
    return options, ids


def _cv_path(X, y, names: Names, n_folds=10, fold_ids=None, seed=0, n_threads=None,
             measure=None, **path_options) -> CvPath:
    problem = _problem(X, y, names, **path_options)
    options, _ids = _cv_options(names, problem.X.shape[0], n_folds, fold_ids, seed, n_threads,
                                measure)
    result = _native.CV_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "cross-validation")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_cv_path, engine.morvane_cv_path_csc,
                                ctypes.byref(problem.options), ctypes.byref(options),
                                ctypes.byref(result)),
                  problem.options, _progress.reporter(bar), problem.errors)
        c = result.contents
        path = _copy_path(c.path.contents, problem.names, problem.classes)
        cv = _cv_result(path, c, _copy(c.fold_ids, int(c.n_rows), np.int32))
    finally:
        bar.close()
        _native.engine().morvane_cv_free(result)
    _call.warn_unconverged(cv.path.lambdas, cv.path.converged, names)
    return cv


def _cv_result(path: Path, cv, fold_ids: np.ndarray) -> CvPath:
    """The CvPath of the full path and the combination of the folds in `cv`
    (a morvane_cv or a morvane_cv_combination)."""
    k, folds = len(path.lambdas), int(cv.n_folds)
    index_min, index_1se = int(cv.index_min), int(cv.index_1se)
    return CvPath(
        lambdas=path.lambdas, cv_mean=_copy(cv.cv_mean, k, np.float64),
        cv_se=_copy(cv.cv_se, k, np.float64), index_min=index_min, index_1se=index_1se,
        lambda_min=float(path.lambdas[index_min]), lambda_1se=float(path.lambdas[index_1se]),
        fold_ids=fold_ids, n_folds=folds, path=path,
        fold_error=_copy(cv.fold_error, k * folds, np.float64).reshape(folds, k).T,
        measure=_MEASURE_NAMES[cv.measure])


# ---- Cross-validation in pieces, for folds fitted in other processes ----

@dataclass(frozen=True)
class CvPlan:
    """What every fold of a cross-validation is fitted on: the grid (before
    the full path's early end), the fold ids and the measure's number."""

    lambdas: np.ndarray
    fold_ids: np.ndarray
    n_folds: int
    measure: int


@dataclass(frozen=True)
class CvFold:
    """One fold's result, morvane_cv_fold as plain values that pickle."""

    fold: int
    n_folds: int
    measure: int
    n_lambdas: int
    error: np.ndarray
    weight: float
    status: int
    refused_at: int
    refusal: Optional[tuple]   # (argument, index, column, fold, problem) when refused


def cv_prepare(problem: _Problem, names: Names, n_folds=10, fold_ids=None, seed=0,
               measure=None) -> CvPlan:
    """The plan of cv_path's cross-validation of the converted problem, every
    argument checked as cv_path checks them."""
    options, _ids = _cv_options(names, problem.X.shape[0], n_folds, fold_ids, seed, None,
                                measure)
    result = _native.CV_PLAN_P()
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_cv_prepare, engine.morvane_cv_prepare_csc,
                                ctypes.byref(problem.options), ctypes.byref(options),
                                ctypes.byref(result)),
                  problem.options, lambda done, total: None, problem.errors)
        plan = result.contents
        return CvPlan(_copy(plan.lambda_, int(plan.n_lambdas), np.float64),
                      _copy(plan.fold_ids, int(plan.n_rows), np.int32), int(plan.n_folds),
                      int(plan.measure))
    finally:
        _native.engine().morvane_cv_plan_free(result)


def cv_fit_fold(X, y, names: Names, plan: CvPlan, fold: int, **path_options) -> CvFold:
    """Fold `fold` of the plan's cross-validation, on its grid."""
    problem = _problem(X, y, names, **path_options)
    options, _ids = _cv_options(names, problem.X.shape[0], fold_ids=plan.fold_ids)
    options.measure = plan.measure
    grid = np.ascontiguousarray(plan.lambdas, dtype=np.float64)
    result = _native.CV_FOLD_P()
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_cv_fit_fold, engine.morvane_cv_fit_fold_csc,
                                ctypes.byref(problem.options), ctypes.byref(options),
                                grid.ctypes.data, len(grid), fold, ctypes.byref(result)),
                  problem.options, lambda done, total: None, problem.errors)
        f = result.contents
        refusal = None
        if f.status != _native.OK:
            refusal = (f.refusal_argument, f.refusal_index, f.refusal_column, f.refusal_fold,
                       f.refusal_problem)
        return CvFold(int(f.fold), int(f.n_folds), int(f.measure), int(f.n_lambdas),
                      _copy(f.error, int(f.n_fitted), np.float64), float(f.weight),
                      int(f.status), int(f.refused_at), refusal)
    finally:
        _native.engine().morvane_cv_fold_free(result)


def cv_combine(path: Path, folds: List[CvFold], plan: CvPlan, names: Names) -> CvPath:
    """The CvPath of the full path and the folds (fold k at folds[k]), or the
    error ``cv_path`` raises for a fold refused at a penalty the path keeps."""
    errors = [np.ascontiguousarray(f.error, dtype=np.float64) for f in folds]
    structs = []
    for f, error in zip(folds, errors):
        argument, index, column, at, problem = f.refusal or (None, -1, -1, -1, None)
        structs.append(_native.MorvaneCvFold(
            ctypes.sizeof(_native.MorvaneCvFold), f.fold, f.n_folds, f.measure, f.n_lambdas,
            len(error), ctypes.cast(error.ctypes.data, _native._REAL_P), f.weight, f.status,
            f.refused_at, argument, index, column, at, problem, None))
    pointers = (_native.CV_FOLD_P * len(structs))(*[ctypes.pointer(s) for s in structs])
    result = _native.CV_COMBINATION_P()
    try:
        engine = _native.engine()
        _call.check(engine.morvane_cv_combine(len(path.lambdas), pointers, len(structs),
                                              ctypes.byref(result)), names)
        return _cv_result(path, result.contents, plan.fold_ids.copy())
    finally:
        _native.engine().morvane_cv_combination_free(result)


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
    measure : {"mse", "mae", "deviance", "class", "auc", "C"}, optional
        What the held-out rows measure, as cv.glmnet's ``type.measure``
        (None: the family's own, "mse" for the gaussian and "deviance" for
        the others): "class" for the binomial and multinomial, "auc" for the
        binomial, "C" (Harrell's concordance) for the Cox model.
    **path_options
        Any keyword of `fit_path` (family, weights, penalty_factor, lambdas,
        offset, ...). The relaxed fits (``relax=True``) are fitted on the full
        data only: the cross-validation does not choose ``gamma``.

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
