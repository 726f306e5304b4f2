"""ctypes mirror of include/morvane_path.h and checked calls of the engine.

Every call installs a progress callback, so that Ctrl-C is honoured even
without a progress bar: the KeyboardInterrupt raised inside the callback is
caught there, the callback asks the engine to cancel, and the interrupt is
raised again once the engine has returned MORVANE_CANCELLED (having written
nothing).
"""

import ctypes
from contextlib import contextmanager
from typing import Callable, Iterator, Optional

import numpy as np

from ._library import engine

try:
    from sklearn.exceptions import ConvergenceWarning
except ImportError:
    class ConvergenceWarning(UserWarning):
        """A fit reached its sweep cap before converging."""

OK, INVALID_ARGUMENT, CANCELLED, OUT_OF_MEMORY, INTERNAL_ERROR = range(5)

_I64 = ctypes.c_int64
_REAL_P = ctypes.POINTER(ctypes.c_double)
_I64_P = ctypes.POINTER(_I64)
_I32_P = ctypes.POINTER(ctypes.c_int32)
_INT_P = ctypes.POINTER(ctypes.c_int)


class Progress(ctypes.Structure):
    _fields_ = [("done", _I64), ("total", _I64), ("fold", ctypes.c_int),
                ("lambda_", ctypes.c_int)]


PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Progress))


class PathOptions(ctypes.Structure):
    _fields_ = [("weights", _REAL_P), ("penalty_factor", _REAL_P), ("lambdas", _REAL_P),
                ("n_lambdas", _I64), ("lambda_min_ratio", ctypes.c_double),
                ("standardize", ctypes.c_int), ("intercept", ctypes.c_int),
                ("tol", ctypes.c_double), ("max_sweeps", _I64), ("max_nonzero", _I64),
                ("early_stop", ctypes.c_int), ("initial_coef", _REAL_P),
                ("progress", PROGRESS_FN), ("progress_user", ctypes.c_void_p),
                ("cancel", _INT_P)]


class Path(ctypes.Structure):
    _fields_ = [("n_features", _I64), ("n_fits", _I64), ("lambda_", _REAL_P),
                ("intercept", _REAL_P), ("coef_start", _I64_P), ("coef_index", _I32_P),
                ("coef_value", _REAL_P), ("df", _I64_P), ("dev_ratio", _REAL_P),
                ("sweeps", _I64_P), ("gap", _REAL_P), ("kkt", _REAL_P),
                ("converged", _INT_P), ("null_deviance", ctypes.c_double),
                ("lambda_max", ctypes.c_double)]


class CvOptions(ctypes.Structure):
    _fields_ = [("n_folds", _I64), ("fold_ids", _I32_P), ("seed", ctypes.c_uint64),
                ("n_threads", _I64)]


class Cv(ctypes.Structure):
    _fields_ = [("path", ctypes.POINTER(Path)), ("n_folds", _I64), ("fold_ids", _I32_P),
                ("cv_mean", _REAL_P), ("cv_se", _REAL_P), ("index_min", _I64),
                ("index_1se", _I64), ("lambda_min", ctypes.c_double),
                ("lambda_1se", ctypes.c_double), ("fold_mse", _REAL_P)]


class Sweeps(ctypes.Structure):
    """morvane_sweep_report."""
    _fields_ = [("sweeps", _I64), ("max_change", ctypes.c_double), ("converged", ctypes.c_int)]


_PATH_P = ctypes.POINTER(Path)
_CV_P = ctypes.POINTER(Cv)
_STATUS = ctypes.c_int

PROTOTYPES = {
    "morvane_last_error": (ctypes.c_char_p, []),
    "morvane_path_options_init": (None, [ctypes.POINTER(PathOptions)]),
    "morvane_lasso_path": (_STATUS, [ctypes.c_void_p, _I64, _I64, ctypes.c_void_p,
                                     ctypes.POINTER(PathOptions), ctypes.POINTER(_PATH_P)]),
    "morvane_path_free": (None, [_PATH_P]),
    "morvane_path_coef": (_STATUS, [_PATH_P, ctypes.c_double, _REAL_P, ctypes.c_void_p]),
    "morvane_path_predict": (_STATUS, [_PATH_P, ctypes.c_void_p, _I64, ctypes.c_void_p,
                                       _I64, ctypes.c_void_p]),
    "morvane_cv_options_init": (None, [ctypes.POINTER(CvOptions)]),
    "morvane_cv_lasso": (_STATUS, [ctypes.c_void_p, _I64, _I64, ctypes.c_void_p,
                                   ctypes.POINTER(PathOptions), ctypes.POINTER(CvOptions),
                                   ctypes.POINTER(_CV_P)]),
    "morvane_cv_free": (None, [_CV_P]),
    "morvane_assign_folds": (_STATUS, [_I64, _I64, ctypes.c_uint64, ctypes.c_void_p]),
    "morvane_lasso_sweeps": (_STATUS, [ctypes.c_void_p, _I64, _I64, ctypes.c_void_p,
                                       ctypes.c_void_p, ctypes.c_double, _I64, ctypes.c_double,
                                       ctypes.c_int, ctypes.POINTER(Sweeps)]),
    "morvane_wlasso_sweeps": (_STATUS, [ctypes.c_void_p, _I64, _I64, ctypes.c_void_p,
                                        ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, _I64,
                                        ctypes.c_double, ctypes.POINTER(Sweeps)]),
}


def check(status: int) -> None:
    """Raises the Python error that goes with a status other than MORVANE_OK."""
    if status == OK:
        return
    if status == CANCELLED:
        raise KeyboardInterrupt("the fit was cancelled")
    message = engine().morvane_last_error().decode("utf-8", "replace")
    if status == INVALID_ARGUMENT:
        raise ValueError(message)
    if status == OUT_OF_MEMORY:
        raise MemoryError(message or "the engine ran out of memory")
    raise RuntimeError(f"morvane internal error (please report it): {message}")


def pointer(a: Optional[np.ndarray], kind=_REAL_P):
    """A typed pointer to the data of a contiguous array, or NULL for None."""
    return None if a is None else a.ctypes.data_as(kind)


def address(a: np.ndarray) -> int:
    return a.ctypes.data


def path_options() -> PathOptions:
    options = PathOptions()
    engine().morvane_path_options_init(ctypes.byref(options))
    return options


def cv_options() -> CvOptions:
    options = CvOptions()
    engine().morvane_cv_options_init(ctypes.byref(options))
    return options


@contextmanager
def progress_callback(options: PathOptions,
                      report: Callable[[int, int], None]) -> Iterator[None]:
    """Installs a callback that calls report(done, total) and turns a
    KeyboardInterrupt raised inside it into a cancel; the interrupt is raised
    again when the engine has returned."""
    interrupted = []

    def on_progress(_user, progress) -> int:
        try:
            report(progress.contents.done, progress.contents.total)
        except KeyboardInterrupt:
            interrupted.append(True)
            return 1
        return 0

    callback = PROGRESS_FN(on_progress)  # kept alive until the engine returns
    options.progress = callback
    try:
        yield   # the engine's call; a cancelled one raises KeyboardInterrupt in check()
    finally:
        options.progress = PROGRESS_FN()
    if interrupted:   # the interrupt came with the last report: nothing was cancelled
        raise KeyboardInterrupt


def copy(pointer_, length: int, dtype) -> np.ndarray:
    """A NumPy copy of `length` elements behind a ctypes pointer."""
    if length == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer_, shape=(length,)).astype(dtype, copy=True)
