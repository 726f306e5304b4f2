"""Finds libmorvane and libmorvane_path, loads them with ctypes on first use.

Each library is looked for at the full path in its environment variable when
that is set (for testing a build tree), otherwise in this package's folder
(where ``pip install`` puts them), otherwise through the system loader.
"""

import ctypes
import functools
import os
from pathlib import Path
from typing import Dict, List, Mapping, Sequence, Tuple

PACKAGE_DIR = Path(__file__).resolve().parent

KERNELS = ("MORVANE_LIBRARY", ("libmorvane.so.0", "libmorvane.so"))
ENGINE = ("MORVANE_PATH_LIBRARY", ("libmorvane_path.so.0", "libmorvane_path.so"))
ENV_VAR = KERNELS[0]
LIBRARY_NAMES = KERNELS[1]


class LibraryNotFoundError(ImportError):
    """A native library could not be loaded from any of the places searched."""


def candidates(environ: Mapping[str, str] = os.environ, package_dir: Path = PACKAGE_DIR,
               library: Tuple[str, Sequence[str]] = KERNELS) -> List[Tuple[str, str]]:
    """The places to load `library` from, in order, as (where, path) pairs.

    When the library's environment variable is set it is the only candidate:
    a library chosen by name must not be replaced silently by another copy.
    """
    env_var, names = library
    chosen = environ.get(env_var)
    if chosen:
        return [(f"${env_var}", chosen)]
    beside_package = [("package folder", str(package_dir / name)) for name in names]
    on_loader_path = [("system loader", name) for name in names]
    return beside_package + on_loader_path


def open_first(places: Sequence[Tuple[str, str]],
               env_var: str = ENV_VAR) -> ctypes.CDLL:
    """Loads the first of `places` that ctypes can open; the error lists them all."""
    failures = []
    for where, path in places:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            failures.append(f"  {where}: {error}")  # the error names the path
    raise LibraryNotFoundError(
        "cannot load a morvane library; looked in:\n" + "\n".join(failures)
        + f"\nReinstall the package (pip install ./python) or set {env_var} "
        f"to the library's full path.")


_INT_P = ctypes.POINTER(ctypes.c_int)
_REAL_P = ctypes.POINTER(ctypes.c_double)
# Arrays go as plain addresses, taken from the base-class view of a checked
# array (see _checks): ndpointer would read attributes a subclass can override.
_ARRAY = ctypes.c_void_p

# name: (restype, argtypes), in the order of include/morvane.h.
PROTOTYPES: Dict[str, tuple] = {
    "soft": (ctypes.c_double, [ctypes.c_double, ctypes.c_double]),
    "lasso": (None, [_ARRAY, _ARRAY, ctypes.c_void_p, _ARRAY,
                     _INT_P, _INT_P, _REAL_P, _INT_P, _REAL_P]),
    "Wlasso": (None, [_ARRAY, _ARRAY, _ARRAY, ctypes.c_void_p, _ARRAY,
                      _INT_P, _INT_P, _ARRAY, _INT_P, _REAL_P]),
}


def declare(lib: ctypes.CDLL, prototypes: Mapping[str, tuple] = PROTOTYPES) -> ctypes.CDLL:
    """Sets restype and argtypes of every function of `prototypes` in `lib`; returns `lib`."""
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


@functools.lru_cache(maxsize=None)
def kernels() -> ctypes.CDLL:
    """libmorvane, loaded and declared on the first call."""
    return declare(open_first(candidates(library=KERNELS), KERNELS[0]))


@functools.lru_cache(maxsize=None)
def engine() -> ctypes.CDLL:
    """libmorvane_path, loaded and declared on the first call."""
    from ._engine import PROTOTYPES as ENGINE_PROTOTYPES
    return declare(open_first(candidates(library=ENGINE), ENGINE[0]), ENGINE_PROTOTYPES)
