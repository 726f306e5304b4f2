"""Fits on a Dask cluster: `fit_paths` with the columns of Y split into tasks
over the workers of a ``dask.distributed`` client, and `fit_path` on an X
whose blocks of columns stay on the workers.

Each task is one `fit_paths` call on a block of columns, so every path is,
bit for bit, the one a local `fit_paths` (or `fit_path`) gives its
response: where a task runs, and how often it is run again after a worker
dies, changes nothing. X reaches the workers once: scattered to each of
them, or opened by each from a ``.npy`` file on a path they all see, as a
memory map. `fit_path` runs the engine here and its passes over the
columns where the columns are (see `morvane.Columns`).
"""

import math
import os
import warnings
from typing import Any, List, Optional

import numpy as np

from . import _convert, _fit

__all__ = ["fit_path", "fit_paths"]


def _client_type():
    try:
        import distributed
    except ImportError as error:
        raise ImportError("morvane.dask needs dask.distributed (Debian: python3-distributed)"
                          ) from error
    return distributed


def _open_shared(path: str) -> np.ndarray:
    """The ``.npy`` file at `path` as a read-only memory map, which must be
    read in place: Fortran-ordered float64, as the engine reads X."""
    X = np.load(path, mmap_mode="r")
    if X.ndim != 2 or X.dtype != np.float64 or not X.flags.f_contiguous:
        raise ValueError(f"X = {path!r} must hold a 2-D Fortran-ordered float64 array, to be "
                         f"read in place by every worker, got {X.dtype} of shape {X.shape} "
                         f"({'Fortran' if X.flags.f_contiguous else 'C'} order); write it with "
                         f"np.save(path, np.asfortranarray(X, dtype=np.float64))")
    return X


def _shipped(X: Any):
    """What a task gets for the converted X: a dense array or a SciPy CSC
    matrix (the engine's CSC arrays, read in place on the worker)."""
    if isinstance(X, _convert.Csc):
        from scipy import sparse
        indptr, indices, data = X._arrays
        return sparse.csc_matrix((data, indices, indptr), shape=X.shape)
    return X


def _fit_block(X: Any, Y: np.ndarray, first: int, threads: int, options: dict) -> List[_fit.Path]:
    """The paths of columns first, first + 1, ... of Y, on a worker. Errors
    name the columns as the whole Y has them; warnings are the caller's to
    give, once, for all the blocks."""
    if isinstance(X, str):
        X = _open_shared(X)
    names = _fit.PATHS_NAMES.with_columns("Y", range(first, first + Y.shape[1]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return _fit._fit_paths(X, Y, names, n_threads=threads, **options)


def fit_paths(client: Any, X: Any, Y: Any, *, responses_per_task: Optional[int] = None,
              threads_per_task: int = 1, **path_options) -> List[_fit.Path]:
    """`morvane.fit_paths` on the workers of a Dask cluster.

    The columns of Y are fitted in blocks of `responses_per_task`, one task
    per block, as many at a time as the workers have threads. Every path is
    the one the local ``fit_paths(X, Y, ...)`` gives, bit for bit.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client (a ``LocalCluster``'s, or one connected to a
        ``dask-scheduler`` with ``dask-worker`` processes on other machines).
    X : array-like, scipy.sparse matrix, or str / os.PathLike
        As for `fit_paths`, scattered to every worker once; or the path of a
        ``.npy`` file of a Fortran-ordered float64 array that every worker
        can open (a shared disk), which each maps into memory and reads in
        place.
    Y : array-like of shape (n, q), or (n,)
        As for `fit_paths`: one response per column.
    responses_per_task : int, optional
        Columns of Y per task (None: about four tasks per worker thread).
    threads_per_task : int
        Threads each task's `fit_paths` runs its paths on (1: a worker runs
        as many tasks at once as it has threads).
    **path_options
        Any keyword of `fit_path`, the same for every response; `verbose`
        shows a bar of the responses done.

    Returns
    -------
    list of Path
        One per column of Y, in order.

    Raises
    ------
    TypeError, ValueError
        On bad input: what can be checked before any task runs is checked
        on the client; a bad response is named by its column of the whole Y.
        When several tasks fail, the error is that of the first columns.
    RuntimeError
        When the cluster gives up on a task (its workers died more often
        than the scheduler allows); nothing is returned. A worker that dies
        once has its tasks run again on the others, with the same bits.

    Warns
    -----
    ConvergenceWarning
        As `fit_paths`, once for all the responses.
    """
    distributed = _client_type()
    if not isinstance(client, distributed.Client):
        raise TypeError(f"client must be a distributed.Client, got {type(client).__name__}")
    shared = isinstance(X, (str, os.PathLike))
    path = os.fspath(X) if shared else None
    if shared:
        X = _open_shared(path)
    verbose = _convert.flag("verbose", path_options.pop("verbose", False))
    # Every check the host makes, once, here: the tasks get converted data.
    problem = _fit._problem(X, Y, _fit.PATHS_NAMES, response=_fit._responses,
                            n_threads=threads_per_task, **path_options)
    Y = problem.y
    q = Y.shape[1]
    threads = max(1, sum(client.nthreads().values()))
    size = (math.ceil(q / (4 * threads)) if responses_per_task is None
            else _convert.integer("responses_per_task", responses_per_task))
    if size < 1:
        raise ValueError(f"responses_per_task = {size} must be at least 1")
    data = path if shared else client.scatter(_shipped(problem.X), broadcast=True)
    blocks = [(s, min(s + size, q)) for s in range(0, q, size)]   # columns [start, end)
    futures = {client.submit(_fit_block, data, np.asfortranarray(Y[:, s:e]), s,
                             threads_per_task, path_options, pure=False): (s, e)
               for s, e in blocks}
    _wait(distributed, futures, verbose, q)
    paths = []
    for future, (s, e) in futures.items():
        try:
            paths += future.result()
        except distributed.KilledWorker as error:
            raise RuntimeError(f"the cluster gave up fitting columns {s} to "
                               f"{e - 1} of Y: the workers that ran them died "
                               f"({error})") from error
    for r, p in enumerate(paths):
        p.feature_names = problem.names
        if problem.classes is not None:   # the tasks saw the classes' codes
            p.classes = problem.classes[r]
    _fit.warn_unconverged_responses(paths, _fit.PATHS_NAMES)
    return paths


def _wait(distributed, futures: dict, verbose: bool, q: int) -> None:
    """Waits for every task, a bar of the responses done when verbose."""
    from . import _progress
    bar = _progress.bar(verbose, "responses")
    bar.total = q
    try:
        for future in distributed.as_completed(futures):
            start, end = futures[future]
            bar.update(end - start)
    finally:
        bar.close()


# ---- One path over X's column blocks on the workers ----

class _Block:
    """A block of X's columns held by one worker (a Dask actor: the engine's
    calls reach it without a round through the scheduler), answering with
    the engine's own functions."""

    def __init__(self, block: np.ndarray):
        self.block = np.asfortranarray(block, dtype=np.float64)

    def columns(self, columns: np.ndarray) -> np.ndarray:
        return np.asfortranarray(self.block[:, columns])

    def products(self, v: np.ndarray, columns: np.ndarray, centre: np.ndarray) -> np.ndarray:
        from ._columns import block_products
        return block_products(self.block, v, columns, centre)

    def statistics(self, rows: np.ndarray, omega: np.ndarray, intercept: bool, first: int,
                   count: int) -> np.ndarray:
        from ._columns import block_statistics
        return block_statistics(self.block, rows, omega, intercept, first, count)


class _Blocks:
    """X's column blocks held by the workers (one actor each, and the first
    column of each), as the engine's column provider: whole columns fetched
    only for the working set, and the gradient passes' sums and the
    statistics computed by each block's worker with the engine's own
    functions."""

    def __init__(self, client: Any, X: Any):
        import dask.array as da
        if not isinstance(X, da.Array) or X.ndim != 2:
            raise TypeError(f"X must be a 2-D dask.array.Array (its blocks of columns are "
                            f"fitted where they are), got {type(X).__name__}")
        X = X.rechunk({0: -1})   # every block holds whole columns
        self.shape = tuple(int(s) for s in X.shape)
        widths = X.chunks[1]
        self.starts = np.concatenate([[0], np.cumsum(widths)]).astype(np.int64)
        blocks = client.compute(X.to_delayed().reshape(-1).tolist())
        self.futures = [client.submit(_Block, b, actor=True) for b in blocks]
        self.actors = [future.result() for future in self.futures]

    def _spans(self, first: int, count: int):
        """(block, lo, hi) of the blocks that hold columns first … first +
        count − 1, as the block's own columns lo … hi − 1."""
        end = first + count
        b = int(np.searchsorted(self.starts, first, side="right")) - 1
        while b < len(self.actors) and self.starts[b] < end:
            lo = max(first, self.starts[b]) - self.starts[b]
            hi = min(end, self.starts[b + 1]) - self.starts[b]
            yield b, int(lo), int(hi)
            b += 1

    def _by_owner(self, columns: np.ndarray):
        """(block, where in `columns`, the block's own indices) of each block
        that holds some of `columns`."""
        owner = np.searchsorted(self.starts, columns, side="right") - 1
        for b in np.unique(owner):
            at = np.flatnonzero(owner == b)
            yield int(b), at, (columns[at] - self.starts[b]).astype(np.int32)

    def read(self, columns: np.ndarray) -> np.ndarray:
        out = np.empty((self.shape[0], len(columns)), order="F")
        calls = [(at, self.actors[b].columns(local)) for b, at, local in self._by_owner(columns)]
        for at, call in calls:
            out[:, at] = call.result()
        return out

    def products(self, v: np.ndarray, columns: np.ndarray, centre: np.ndarray) -> np.ndarray:
        calls = [(at, self.actors[b].products(v, local, centre[at]))
                 for b, at, local in self._by_owner(columns)]
        out = np.empty(len(columns))
        for at, call in calls:
            out[at] = call.result()
        return out

    def statistics(self, rows: np.ndarray, omega: np.ndarray, intercept: bool, first: int,
                   count: int) -> np.ndarray:
        calls = [self.actors[b].statistics(rows, omega, intercept, lo, hi - lo)
                 for b, lo, hi in self._spans(first, count)]
        return np.concatenate([call.result() for call in calls])


def fit_path(client: Any, X: Any, y: Any, **path_options) -> _fit.Path:
    """`morvane.fit_path` of y on an X that no one machine holds: a
    dask.array whose blocks of columns stay on the workers of a Dask
    cluster.

    The engine runs on this process (the coordinator), and the workers run
    its passes over their own columns with the engine's functions (the
    gradients of the screening and KKT checks, the columns' statistics):
    only the residuals, the gradients and the working set's columns cross
    the network. The path is, bit for bit, ``morvane.fit_path(X, y, ...)``
    on the same values in memory.

    Parameters
    ----------
    client : distributed.Client
    X : dask.array.Array of shape (n, p)
        Chunked by columns as the cluster should hold it (its rows are
        gathered into whole columns, once, on the workers); computed and
        kept on the workers for the call.
    y, **path_options
        As for `fit_path`; the passes run as tasks on the workers, so
        `n_threads` (default 1) only sets how many of them this process
        asks for at once.

    Returns
    -------
    Path

    Raises
    ------
    TypeError, ValueError
        As `fit_path`; TypeError when X is not a 2-D dask.array.
    Exception
        Dask's error when a worker dies during the call: each block lives
        on one worker (a Dask actor), so nothing is returned.
    """
    distributed = _client_type()
    if not isinstance(client, distributed.Client):
        raise TypeError(f"client must be a distributed.Client, got {type(client).__name__}")
    from ._columns import Columns
    blocks = _Blocks(client, X)
    try:
        columns = Columns(blocks.shape, blocks.read, products=blocks.products,
                          statistics=blocks.statistics)
        path_options.setdefault("n_threads", 1)
        return _fit.fit_path(columns, y, **path_options)
    finally:
        client.cancel(blocks.futures)   # the actors and their blocks
