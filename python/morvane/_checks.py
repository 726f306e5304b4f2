"""Argument checks run before any call into the native libraries.

Native code trusts the pointers and counts it is given, so every array is
first replaced by its base-class view (`base_view`): its shape, strides,
flags and data pointer are then NumPy's own, never a subclass's overridden
attributes, and an array updated in place still shares the caller's memory.
Masked arrays and np.matrix are refused instead of losing their mask or
their shape on the way.

TypeError for a wrong type or dtype, ValueError for a wrong shape, layout,
alignment, size or overlap, each message naming the argument. Values (zero
rows, negative or non-finite penalties and weights, the scale of X's columns)
are checked by the engine, whose message names the argument too.
"""

import numbers
from typing import Any, Optional

import numpy as np

INT32_MAX = np.iinfo(np.int32).max
INT32_MIN = np.iinfo(np.int32).min


def refuse_masked_and_matrix(name: str, a: Any) -> None:
    """TypeError for a masked array (its mask would be ignored) or an np.matrix."""
    kind = type(a)
    if issubclass(kind, np.ma.MaskedArray):
        raise TypeError(
            f"{name} is a masked array ({kind.__name__}), and its mask would be ignored: "
            f"pass {name}.filled(value) with the value the masked entries stand for, "
            f"or drop them")
    if issubclass(kind, np.matrix):
        raise TypeError(f"{name} is an np.matrix; pass np.asarray({name})")


def base_view(name: str, a: Any) -> Optional[np.ndarray]:
    """A plain np.ndarray over the memory of `a`, or None when `a` is no ndarray.

    Only NumPy's own methods are called (the type is read with type(), not
    through __class__), so nothing a subclass overrides is trusted.
    """
    if not issubclass(type(a), np.ndarray):
        return None
    refuse_masked_and_matrix(name, a)
    return np.ndarray.view(a, np.ndarray)


def plain(name: str, a: Any) -> Any:
    """The base-class view of an ndarray (see `base_view`); anything else as it is."""
    view = base_view(name, a)
    return a if view is None else view


def native(a: np.ndarray, dtype, order: str) -> np.ndarray:
    """`a` itself when it is `dtype` in native byte order, contiguous in
    `order` ("C" or "F") and aligned; otherwise a copy that is."""
    contiguous = a.flags.f_contiguous if order == "F" else a.flags.c_contiguous
    if a.dtype == dtype and a.dtype.isnative and contiguous and a.flags.aligned:
        return a
    return np.array(a, dtype=dtype, order=order)


def _array(name: str, a: Any) -> np.ndarray:
    """The base-class view of a float64 ndarray, which the kernels read as it is."""
    view = base_view(name, a)
    if view is None:
        raise TypeError(f"{name} must be a NumPy array of float64, got {type(a).__name__}")
    # Native-order float64 only: the kernels read raw binary64 memory.
    if view.dtype != np.float64:
        raise TypeError(f"{name} must have dtype float64, got {view.dtype!r}")
    return view


def _aligned(name: str, a: np.ndarray, copy: str, writeable: bool) -> None:
    if not a.flags.aligned:
        use = (f"; it is updated in place, so fit a copy ({copy}) and read the result "
               f"from the copy" if writeable else f": pass a copy, {copy}")
        raise ValueError(f"{name} is not aligned (its data starts at address "
                         f"{a.ctypes.data:#x}, not a multiple of 8){use}")


def design(name: str, X: Any):
    """Checks the design matrix; returns its base-class view and its (n, p)."""
    X = _array(name, X)
    if X.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {X.shape}")
    if not X.flags.f_contiguous:
        raise ValueError(
            f"{name} of shape {X.shape} must be Fortran-contiguous (column-major); "
            f"pass np.asfortranarray({name})")
    _aligned(name, X, f"np.array({name}, order='F')", writeable=False)
    n, p = X.shape
    for count_name, value in (("rows n", n), ("columns p", p)):
        if value > INT32_MAX:
            raise ValueError(
                f"{name} has {value} {count_name}; a count must fit a 32-bit int (<= {INT32_MAX})")
    return X, n, p


def vector(name: str, a: Any, length: int, length_name: str, writeable: bool) -> np.ndarray:
    """Checks a 1-D contiguous aligned float64 vector of `length` elements;
    returns its base-class view."""
    a = _array(name, a)
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got shape {a.shape}")
    if a.shape[0] != length:
        raise ValueError(f"{name} must have length {length_name} = {length}, got {a.shape[0]}")
    if not a.flags.c_contiguous:
        raise ValueError(f"{name} must be contiguous, got strides {a.strides}")
    _aligned(name, a, f"np.array({name})", writeable)
    if writeable and not a.flags.writeable:
        raise ValueError(f"{name} must be writeable: it is updated in place")
    return a


def disjoint(written, read):
    """Checks that no written array shares memory with any other argument.

    `written` and `read` map names to arrays already checked to be contiguous;
    for those the bounds test of np.may_share_memory is exact.
    """
    names = list(written) + list(read)
    arrays = list(written.values()) + list(read.values())
    for i, name in enumerate(written):
        for other in range(i + 1, len(names)):
            if np.may_share_memory(arrays[i], arrays[other]):
                raise ValueError(
                    f"{name} and {names[other]} share memory; {name} is written in place, "
                    f"so pass separate arrays")


def real(name, value, expected="a real number"):
    """Checks a real scalar (a Python or NumPy int or float) and returns it as float."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be {expected}, got {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} = {value} does not fit a binary64 real") from None


def flag(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
    return bool(value)


def count(name, value):
    """Checks an integer that must fit a 32-bit int and returns it as int."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{name} = {value} does not fit a 32-bit int "
                         f"[{INT32_MIN}, {INT32_MAX}]")
    return int(value)
