"""Conversion and checks of the data handed to the path engine.

Types and shapes are checked here, with TypeError or ValueError naming the
argument; every array goes through its base-class view (see _checks), and
what reaches the engine is native, contiguous and aligned (copied once when
it is not). Values (NaN, infinity, negative weights, a grid that does not
decrease) are checked by the engine, whose message also names the argument.
"""

import numbers
from typing import Any, List, Optional, Tuple

import numpy as np

from . import _checks
from ._checks import flag, real   # shared with the kernel wrappers

INT64_MAX = np.iinfo(np.int64).max
INT32_MAX = np.iinfo(np.int32).max
_REAL_KINDS = "biuf"   # bool, signed and unsigned integers, floats


def _reject_sparse(name: str, a: Any) -> None:
    if hasattr(a, "tocsc") and hasattr(a, "nnz"):
        raise TypeError(f"{name} is a sparse matrix ({type(a).__name__}); morvane fits dense "
                        f"data: pass {name}.toarray(order='F')")


def _plain_array(name: str, a: Any, kinds: str, what: str) -> np.ndarray:
    """`a` as a plain np.ndarray (the base-class view of an ndarray, not yet
    copied) whose dtype kind is one of `kinds`."""
    _reject_sparse(name, a)
    if a is None:
        raise TypeError(f"{name} must be an array of {what}, got None")
    array = _checks.base_view(name, a)
    if array is None:
        try:
            array = np.asarray(a)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must be an array of {what}: {error}") from None
    if array.dtype.kind not in kinds:
        raise TypeError(f"{name} must hold {what}, got dtype {array.dtype}")
    return array


def _real_array(name: str, a: Any) -> np.ndarray:
    """`a` as a plain NumPy array of real numbers, not yet copied when it is one."""
    return _plain_array(name, a, _REAL_KINDS, "real numbers")


def feature_names(X: Any) -> Optional[List[str]]:
    """The column names of a pandas DataFrame, else None."""
    columns = getattr(X, "columns", None)
    if columns is None or not hasattr(X, "iloc"):
        return None
    return [str(c) for c in columns]


def design(X: Any, name: str = "X") -> np.ndarray:
    """X as a Fortran-ordered float64 (n, p) array with n >= 2 and p >= 1.

    A Fortran-ordered aligned native float64 array (an np.memmap too) is
    returned as its base-class view, without a copy; anything else is copied
    once.
    """
    array = _real_array(name, X)
    if array.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {array.shape}")
    n, p = array.shape
    if n < 2 or p < 1:
        raise ValueError(f"{name} has shape {array.shape}: need at least 2 rows and 1 column")
    if n > INT32_MAX or p > INT32_MAX:
        raise ValueError(f"{name} has shape {array.shape}: rows and columns must each be at "
                         f"most {INT32_MAX}")
    return _checks.native(array, np.float64, "F")


def vector(name: str, a: Any, length: int, length_name: str) -> np.ndarray:
    """A contiguous aligned float64 vector of `length` elements (copied unless it is one)."""
    array = _real_array(name, a)
    if array.ndim == 2 and 1 in array.shape and array.size == length:
        array = array.reshape(-1)
    if array.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got shape {array.shape}")
    if array.shape[0] != length:
        raise ValueError(f"{name} must have {length_name} = {length} elements, "
                         f"got {array.shape[0]}")
    return _checks.native(array, np.float64, "C")


def optional_vector(name: str, a: Any, length: int, length_name: str) -> Optional[np.ndarray]:
    return None if a is None else vector(name, a, length, length_name)


def grid(lambdas: Any, name: str = "lambdas") -> np.ndarray:
    """Penalties as a contiguous float64 vector of at least one."""
    array = _real_array(name, lambdas)
    if array.ndim == 0:
        array = array.reshape(1)
    if array.ndim != 1 or array.shape[0] < 1:
        raise ValueError(f"{name} must be a 1-D array of at least one penalty, "
                         f"got shape {array.shape}")
    return _checks.native(array, np.float64, "C")


def integer(name: str, value: Any, low: int, high: int = INT64_MAX) -> int:
    """An integer in [low, high]."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} = {value} is out of range [{low}, {high}]")
    return int(value)


def fold_ids(ids: Any, n: int) -> Tuple[np.ndarray, int]:
    """Fold ids as int32 (n,), each in 0 ... K-1, and K."""
    array = _plain_array("fold_ids", ids, "iu", "integers")
    if array.ndim != 1 or array.shape[0] != n:
        raise ValueError(f"fold_ids must be 1-D with one id per row of X (n = {n}), "
                         f"got shape {array.shape}")
    low, high = int(array.min()), int(array.max())
    if low < 0 or high > INT32_MAX - 1:
        raise ValueError(f"fold_ids must be in 0 ... K-1, got ids from {low} to {high}")
    return _checks.native(array, np.int32, "C"), high + 1
