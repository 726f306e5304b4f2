"""X read through functions (the engine's column providers): `Columns` hands
the engine whole columns on request, and may compute the gradient passes'
sums and the columns' statistics where the columns are, with
`block_products` and `block_statistics` (the engine's own arithmetic), so
that a fit gets the bits of the same values held in memory."""

import ctypes
import threading
from typing import Any, Callable, Optional, Tuple

import numpy as np

from . import _convert, _native

STATISTICS_DTYPE = np.dtype([("mean", np.float64), ("centred_ss", np.float64),
                             ("raw_ss", np.float64), ("constant", np.intc),
                             ("centres_everywhere", np.intc), ("nonfinite_row", np.int64),
                             ("nonfinite_value", np.float64)], align=True)


class Columns:
    """X of shape (n, p) read through functions instead of held in memory:
    for storage the engine cannot read in place (columns owned by other
    processes or machines, a file read in blocks). `fit_path` and `cv_path`
    take it as X.

    Parameters
    ----------
    shape : (n, p)
    read : callable(columns) -> array of shape (n, len(columns))
        The columns of the int32 indices `columns` (distinct, in that
        order), all rows.
    products : callable(v, columns, centre) -> array of shape (len(columns),), optional
        ``block_products(X, v, columns, centre)`` computed where the columns
        are (v: n values; columns: int32 indices). Without it the engine
        reads the columns and sums them itself.
    statistics : callable(rows, omega, intercept, first, count) -> array, optional
        ``block_statistics(X, rows, omega, intercept, first, count)``
        computed where the columns are. With it and `products`, only the
        working set's columns are read.

    The functions may be called from several threads at once when the fit
    runs on ``n_threads > 1``. An exception in one stops the fit and is
    raised from it.
    """

    def __init__(self, shape: Tuple[int, int], read: Callable, *,
                 products: Optional[Callable] = None, statistics: Optional[Callable] = None):
        if len(shape) != 2:
            raise ValueError(f"shape must be (n, p), got {shape!r}")
        self.shape = (_convert.integer("shape[0]", shape[0]), _convert.integer("shape[1]", shape[1]))
        for name, function in (("read", read), ("products", products),
                               ("statistics", statistics)):
            if function is not None and not callable(function):
                raise TypeError(f"{name} must be callable, got {type(function).__name__}")
        self._read, self._products, self._statistics = read, products, statistics
        self._failures = []
        self._lock = threading.Lock()

    # The engine calls these; nothing may escape into ctypes.

    def _failed(self, failure: BaseException) -> int:
        with self._lock:
            self._failures.append(failure)
        return 1

    def _on_read(self, _context, columns, count, dst) -> int:
        try:
            n = self.shape[0]
            wanted = np.ctypeslib.as_array(columns, shape=(count,)).copy()
            block = np.asarray(self._read(wanted), dtype=np.float64)
            if block.shape != (n, count):
                raise ValueError(f"X's read of {count} columns must return shape {(n, count)}, "
                                 f"got {block.shape}")
            out = np.ctypeslib.as_array(dst, shape=(n * count,)).reshape((n, count), order="F")
            out[...] = block
            return 0
        except BaseException as failure:
            return self._failed(failure)

    def _on_products(self, _context, v, columns, count, centre, out) -> int:
        try:
            n = self.shape[0]
            sums = np.asarray(self._products(
                np.ctypeslib.as_array(v, shape=(n,)).copy(),
                np.ctypeslib.as_array(columns, shape=(count,)).copy(),
                np.ctypeslib.as_array(centre, shape=(count,)).copy()), dtype=np.float64)
            if sums.shape != (count,):
                raise ValueError(f"X's products must return shape {(count,)}, got {sums.shape}")
            np.ctypeslib.as_array(out, shape=(count,))[...] = sums
            return 0
        except BaseException as failure:
            return self._failed(failure)

    def _on_statistics(self, _context, rows, n_rows, omega, intercept, first, count, out) -> int:
        try:
            given = np.asarray(self._statistics(
                np.ctypeslib.as_array(rows, shape=(n_rows,)).copy(),
                np.ctypeslib.as_array(omega, shape=(n_rows,)).copy(), bool(intercept), first,
                count))
            if given.dtype != STATISTICS_DTYPE or given.shape != (count,):
                raise ValueError(f"X's statistics must return what block_statistics returns: "
                                 f"{count} records, got {given.dtype} of shape {given.shape}")
            ctypes.memmove(out, given.ctypes.data, given.nbytes)
            return 0
        except BaseException as failure:
            return self._failed(failure)

    def view(self) -> "_View":
        """The engine's morvane_columns for one call, with its callbacks kept
        alive as long as the view."""
        return _View(self)

    def raise_failure(self) -> None:
        """Raises the first exception a function raised in the last call."""
        with self._lock:
            failures, self._failures = self._failures, []
        if failures:
            raise failures[0]


class _View:
    def __init__(self, columns: Columns):
        self.callbacks = (
            _native.READ_FN(columns._on_read),
            _native.PRODUCTS_FN(columns._on_products) if columns._products else
            _native.PRODUCTS_FN(),
            _native.STATISTICS_FN(columns._on_statistics) if columns._statistics else
            _native.STATISTICS_FN())
        self.struct = _native.MorvaneColumns(ctypes.sizeof(_native.MorvaneColumns),
                                             columns.shape[0], columns.shape[1], None,
                                             *self.callbacks)


def _block(X: Any) -> np.ndarray:
    X = np.asarray(X)
    if X.ndim != 2 or X.dtype != np.float64 or not X.flags.f_contiguous:
        raise ValueError(f"X must be a 2-D Fortran-ordered float64 block, got {X.dtype} of "
                         f"shape {X.shape}")
    return X


def block_products(X: Any, v: Any, columns: Any, centre: Any) -> np.ndarray:
    """sum_i (X[i, columns[k]] - centre[k]) * v[i] for each k, in the engine's
    order and rounding: what a `Columns` products function returns for the
    columns it holds in X (a Fortran-ordered float64 block)."""
    X = _block(X)
    n, p = X.shape
    v = _convert.vector("v", v, n, "the rows of X")
    columns = _convert.native(np.asarray(columns), np.int32, "C").reshape(-1)
    centre = _convert.vector("centre", centre, len(columns), "len(columns)")
    out = np.empty(len(columns))
    status = _native.engine().morvane_block_products(X.ctypes.data, n, p, v.ctypes.data,
                                                     columns.ctypes.data, len(columns),
                                                     centre.ctypes.data, out.ctypes.data)
    _check(status)
    return out


def block_statistics(X: Any, rows: Any, omega: Any, intercept: bool, first: int,
                     count: int) -> np.ndarray:
    """The statistics of columns first ... first + count - 1 of X (a
    Fortran-ordered float64 block) on the rows `rows` with weights `omega`,
    as the engine computes them: what a `Columns` statistics function
    returns for the columns it holds."""
    X = _block(X)
    n, p = X.shape
    rows = _convert.native(np.asarray(rows), np.int32, "C").reshape(-1)
    omega = _convert.vector("omega", omega, len(rows), "len(rows)")
    out = np.zeros(count, dtype=STATISTICS_DTYPE)
    status = _native.engine().morvane_block_statistics(
        X.ctypes.data, n, p, rows.ctypes.data, len(rows), omega.ctypes.data, int(intercept),
        first, count, out.ctypes.data)
    _check(status)
    return out


def _check(status: int) -> None:
    if status != _native.OK:
        from . import _call
        _call.check(status, _call.Names({}))
