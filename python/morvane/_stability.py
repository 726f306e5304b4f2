"""stability_selection: the path of many subsamples on the full data's grid,
and how often each column was selected (Meinshausen and Buhlmann's stability
selection; Shah and Samworth's complementary pairs)."""

import ctypes
from dataclasses import dataclass
from typing import Any, List, Optional

import numpy as np

from . import _call, _convert, _native, _progress
from ._fit import PATH_NAMES, _array_of, _copy, _problem

# The engine's names of a result's parts, as a StabilityPath's attributes.
_RESULT_NAMES = _call.Names({"result.count_start": "_count_start",
                             "result.count_index": "_count_index",
                             "result.count_value": "_count_value",
                             "result.n_fits": "n_fits", "result.n_lambdas": "the number of "
                             "penalties", "result.n_features": "n_features",
                             "result.mean_union": "mean_union"})


def default_max_false() -> float:
    """The engine's default target on E(V), the expected number of falsely
    selected columns, that chooses a stable set's Lambda."""
    return _native.engine().morvane_stability_default_max_false()


@dataclass(eq=False)
class StabilityPath:
    """How often each column was selected by the subsample fits, per penalty.

    Attributes
    ----------
    lambdas : ndarray of shape (k,)
        The full data's grid, decreasing: every fit's penalties.
    n_fits : int
        The subsample fits: B, or 2B with complementary pairs.
    n_rows : int
        Rows of each subsample.
    n_features : int
        p, the columns of X.
    mean_selected : ndarray of shape (k,)
        q_lambda: the mean number of columns a fit selects at each penalty.
    mean_union : ndarray of shape (k,)
        q_Lambda: the mean number of columns a fit selects anywhere on the
        grid down to each penalty, which `error_bound` uses.
    feature_names : list of str or None
        The DataFrame's column names.
    n_threads : int
        Threads that ran the fits.

    The selection counts are kept as the engine gives them: per penalty the
    columns selected at least once and their counts (``_count_start``,
    ``_count_index``, ``_count_value``), so a result is about the size of
    what was selected; `probabilities` makes them dense on request.
    """

    lambdas: np.ndarray
    n_fits: int
    n_rows: int
    n_features: int
    mean_selected: np.ndarray
    mean_union: np.ndarray
    _count_start: np.ndarray
    _count_index: np.ndarray
    _count_value: np.ndarray
    feature_names: Optional[List[str]] = None
    n_threads: int = 1

    @property
    def probabilities(self) -> np.ndarray:
        """Each column's selection probability (count / n_fits) at each
        penalty, shape (p, k), made dense on each access."""
        k = len(self.lambdas)
        out = np.zeros((self.n_features, k))
        penalty = np.repeat(np.arange(k), np.diff(self._count_start))
        out[self._count_index, penalty] = self._count_value / self.n_fits
        return out

    def _view(self):
        """The morvane_stability view of this result's arrays, and the arrays
        it points into (kept alive while the engine reads them); converted
        again, since the attributes are public."""
        lambdas = _array_of("lambdas", self.lambdas, None, np.float64)
        k = len(lambdas)
        start = _array_of("_count_start", self._count_start, k + 1, np.int64)
        total = int(start[-1]) if len(start) else 0
        index = _array_of("_count_index", self._count_index, total, np.int32)
        value = _array_of("_count_value", self._count_value, total, np.int64)
        selected = _array_of("mean_selected", self.mean_selected, k, np.float64)
        union = _array_of("mean_union", self.mean_union, k, np.float64)
        arrays = [lambdas, start, index, value, selected, union]
        kinds = (_native._REAL_P, _native._I64_P, _native._I32_P, _native._I64_P,
                 _native._REAL_P, _native._REAL_P)
        pointers = [ctypes.cast(a.ctypes.data, kind) for a, kind in zip(arrays, kinds)]
        view = _native.MorvaneStability(
            _convert.integer("n_features", self.n_features), k, pointers[0],
            _convert.integer("n_fits", self.n_fits), _convert.integer("n_rows", self.n_rows),
            *pointers[1:], 1)
        return view, arrays

    def default_index(self, threshold: float, max_false: Optional[float] = None) -> int:
        """The last penalty of the default Lambda for `threshold`, from the
        engine: the largest index whose ``error_bound(threshold, index)`` is
        at most `max_false` (a bound equal to it included), 0 when even the
        bound at lambda_max exceeds it. `max_false` is the target on the
        expected number of falsely selected columns, E(V), the per-family
        error rate that stabs calls PFER; None: the engine's default
        (``morvane_stability_default_max_false()``, one false selection)."""
        view, _alive = self._view()
        if max_false is None:
            max_false = default_max_false()
        index = ctypes.c_int64(0)
        _call.check(_native.engine().morvane_stability_default_index(
            ctypes.byref(view), _convert.real("threshold", threshold),
            _convert.real("max_false", max_false), ctypes.byref(index)), _RESULT_NAMES)
        return index.value

    def _index(self, threshold, index: Optional[int], max_false: Optional[float]) -> int:
        if index is None:
            return self.default_index(threshold, max_false)
        if max_false is not None:
            raise TypeError("give index or max_false, not both: max_false chooses the index")
        return _convert.integer("index", index)

    def selected(self, threshold: float, index: Optional[int] = None,
                 max_false: Optional[float] = None) -> np.ndarray:
        """The stable set: the columns (0-based, ascending) whose largest
        selection probability over Lambda = lambdas[:index + 1] is at least
        `threshold` (in (1/2, 1]). index None: Lambda is chosen by the error
        bound, ``default_index(threshold, max_false)``, so that E(V), the
        expected number of falsely selected columns (PFER), is at most
        `max_false` (None: the engine's default; see `default_index`)."""
        view, _alive = self._view()
        at = self._index(threshold, index, max_false)
        columns = np.empty(max(int(view.n_features), 1), dtype=np.int32)
        count = ctypes.c_int64(0)
        _call.check(_native.engine().morvane_stability_stable_set(
            ctypes.byref(view), _convert.real("threshold", threshold), at,
            columns.ctypes.data, ctypes.byref(count)), _RESULT_NAMES)
        return columns[:count.value].astype(np.intp)

    def error_bound(self, threshold: float, index: Optional[int] = None,
                    max_false: Optional[float] = None) -> float:
        """Meinshausen and Buhlmann's bound on the expected number of falsely
        selected columns of ``selected(threshold, index, max_false)``, as the
        engine computes it: q_Lambda^2 / ((2 threshold - 1) p), Lambda chosen
        as `selected` chooses it."""
        view, _alive = self._view()
        at = self._index(threshold, index, max_false)
        bound = ctypes.c_double(0.0)
        _call.check(_native.engine().morvane_stability_error_bound(
            ctypes.byref(view), _convert.real("threshold", threshold), at,
            ctypes.byref(bound)), _RESULT_NAMES)
        return bound.value

    def plot(self, threshold: float = 0.9, index: Optional[int] = None, ax=None,
             max_false: Optional[float] = None):
        """Draws each column's selection probability against log(lambda),
        the stable set highlighted and named, the threshold dashed and the
        end of Lambda dotted; see `morvane.plot_stability`."""
        from ._plot import plot_stability
        return plot_stability(self, threshold, index, ax, max_false)


def _stability_options(n_subsamples, fraction, complementary_pairs, seed):
    options = _native.stability_options()
    options.n_subsamples = _convert.integer("n_subsamples", n_subsamples)
    options.fraction = _convert.real("fraction", fraction)
    options.complementary_pairs = _convert.flag("complementary_pairs", complementary_pairs)
    options.seed = _convert.integer("seed", seed, _convert.UINT64)
    return options


def stability_subsamples(n: int, *, n_subsamples: int = 100, fraction: float = 0.5,
                         complementary_pairs: bool = True, seed: int = 0) -> np.ndarray:
    """The rows (0-based, ascending) of each subsample fit that
    `stability_selection` draws for n rows with these options: shape
    (n_fits, n_rows), fit f's rows in row f."""
    options = _stability_options(n_subsamples, fraction, complementary_pairs, seed)
    n = _convert.integer("n", n)
    fits, rows = ctypes.c_int64(0), ctypes.c_int64(0)
    names = _call.Names()
    engine = _native.engine()
    _call.check(engine.morvane_stability_subsamples(n, ctypes.byref(options), ctypes.byref(fits),
                                                    ctypes.byref(rows), None), names)
    out = np.empty((fits.value, rows.value), dtype=np.int32)
    _call.check(engine.morvane_stability_subsamples(n, ctypes.byref(options), ctypes.byref(fits),
                                                    ctypes.byref(rows), out.ctypes.data), names)
    return out


def _copy_stability(result: _native.MorvaneStability, names) -> StabilityPath:
    k = int(result.n_lambdas)
    start = _copy(result.count_start, k + 1, np.int64)
    total = int(start[-1])
    return StabilityPath(
        lambdas=_copy(result.lambda_, k, np.float64), n_fits=int(result.n_fits),
        n_rows=int(result.n_rows), n_features=int(result.n_features),
        mean_selected=_copy(result.mean_selected, k, np.float64),
        mean_union=_copy(result.mean_union, k, np.float64), _count_start=start,
        _count_index=_copy(result.count_index, total, np.int32),
        _count_value=_copy(result.count_value, total, np.int64), feature_names=names,
        n_threads=int(result.n_threads))


def stability_selection(X: Any, y: Any, *, n_subsamples: int = 100, fraction: float = 0.5,
                        complementary_pairs: bool = True, seed: int = 0,
                        n_threads: Optional[int] = None, **path_options) -> StabilityPath:
    """Stability selection (Meinshausen and Buhlmann, 2010; with
    complementary pairs, Shah and Samworth, 2013) on the path engine.

    The path of y is fitted on the rows of each subsample, every one on the
    full data's grid (the user grid, or the one generated from the full
    data's lambda_max), and for each penalty the engine counts how many fits
    selected each column (a non-zero coefficient; for the multinomial, in
    any class). Each fit is, bit for bit, ``fit_path`` on its rows with that
    grid as `lambdas`; X is read in place, never copied per subsample.

    Parameters
    ----------
    X, y
        As for `fit_path` (dense or scipy.sparse; any family, Cox included).
    n_subsamples : int
        B: the subsamples, or with complementary pairs the pairs (2B fits).
    fraction : float in (0, 1)
        Rows of a subsample over n (floor(fraction * n) rows); not used with
        complementary pairs, whose fits take floor(n / 2) rows each.
    complementary_pairs : bool
        Shah and Samworth's pairs: a random half of the rows and the others.
    seed : int
        Seed of the draw (the engine's own generator: the same subsamples on
        every machine; `stability_subsamples` gives them).
    n_threads : int, optional
        Fits run at once, one thread each (None or 0: the CPUs this process
        may use). The result is the same, bit for bit, for any count.
    **path_options
        Any keyword of `fit_path` (family, weights, penalty_factor, lambdas,
        n_lambdas, lambda_min_ratio, alpha, verbose, ...). ``initial_coef``
        and ``relax`` are not used by the subsample fits.

    Returns
    -------
    StabilityPath

    Raises
    ------
    TypeError, ValueError
        On bad input, naming the argument, before anything is fitted (a
        subsample that cannot fit its family is named by its fit).
    KeyboardInterrupt
        On Ctrl-C, which stops every fit within a kernel sweep.
    """
    names = PATH_NAMES
    problem = _problem(X, y, names, n_threads=n_threads, **path_options)
    options = _stability_options(n_subsamples, fraction, complementary_pairs, seed)
    result = _native.STABILITY_P()   # NULL until the engine succeeds; freeing NULL is allowed
    bar = _progress.bar(problem.verbose, "stability selection")
    try:
        engine = _native.engine()
        _call.fit(*problem.call(engine.morvane_stability_selection,
                                engine.morvane_stability_selection_csc,
                                ctypes.byref(problem.options), ctypes.byref(options),
                                ctypes.byref(result)),
                  problem.options, _progress.reporter(bar), problem.errors)
        out = _copy_stability(result.contents, problem.names)
    finally:
        bar.close()
        _native.engine().morvane_stability_free(result)
    return out
