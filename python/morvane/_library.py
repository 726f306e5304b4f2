"""Finds libmorvane, loads it with ctypes and declares its three exports."""

import ctypes
import os
from pathlib import Path

import numpy as np

ENV_VAR = "MORVANE_LIBRARY"
LIBRARY_NAMES = ("libmorvane.so.0", "libmorvane.so")
PACKAGE_DIR = Path(__file__).resolve().parent


class LibraryNotFoundError(ImportError):
    """libmorvane could not be loaded from any of the places searched."""


def candidates(environ=os.environ, package_dir=PACKAGE_DIR):
    """The places to load the library from, in order, as (where, path) pairs.

    When MORVANE_LIBRARY is set it is the only candidate: a library chosen by
    name must not be replaced silently by another copy found elsewhere.
    """
    chosen = environ.get(ENV_VAR)
    if chosen:
        return [(f"${ENV_VAR}", chosen)]
    beside_package = [("package folder", str(package_dir / name)) for name in LIBRARY_NAMES]
    on_loader_path = [("system loader", name) for name in LIBRARY_NAMES]
    return beside_package + on_loader_path


def open_first(places):
    """Loads the first of `places` that ctypes can open; the error lists them all."""
    failures = []
    for where, path in places:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            failures.append(f"  {where}: {error}")  # the error names the path
    raise LibraryNotFoundError(
        "cannot load libmorvane; looked in:\n" + "\n".join(failures)
        + f"\nSet {ENV_VAR} to the full path of libmorvane.so.")


_INT_P = ctypes.POINTER(ctypes.c_int)
_REAL_P = ctypes.POINTER(ctypes.c_double)
# ndpointer re-checks dtype and layout at the call, after the binding's own
# checks have produced their clearer messages.
_IN_VECTOR = np.ctypeslib.ndpointer(np.float64, ndim=1, flags="C_CONTIGUOUS")
_OUT_VECTOR = np.ctypeslib.ndpointer(np.float64, ndim=1, flags="C_CONTIGUOUS,WRITEABLE")
_MATRIX = np.ctypeslib.ndpointer(np.float64, ndim=2, flags="F_CONTIGUOUS")

# name: (restype, argtypes), in the order of include/morvane.h.
PROTOTYPES = {
    "soft": (ctypes.c_double, [ctypes.c_double, ctypes.c_double]),
    "lasso": (None, [_OUT_VECTOR, _MATRIX, ctypes.c_void_p, _OUT_VECTOR,
                     _INT_P, _INT_P, _REAL_P, _INT_P, _REAL_P]),
    "Wlasso": (None, [_IN_VECTOR, _OUT_VECTOR, _MATRIX, ctypes.c_void_p, _OUT_VECTOR,
                      _INT_P, _INT_P, _IN_VECTOR, _INT_P, _REAL_P]),
}


def declare(lib):
    """Sets restype and argtypes of every export of `lib`; returns `lib`."""
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


lib = declare(open_first(candidates()))
