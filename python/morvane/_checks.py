"""Argument checks run before any call into the library.

The kernels check nothing, so every check happens here, before anything is
written: TypeError for a wrong type or dtype, ValueError for a wrong shape,
layout, size or overlap, each message naming the argument and the sizes.
"""

import numbers

import numpy as np

INT32_MAX = np.iinfo(np.int32).max
INT32_MIN = np.iinfo(np.int32).min


def _array(name, a):
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{name} must be a NumPy array of float64, got {type(a).__name__}")
    # Native-order float64 only: the kernels read raw binary64 memory.
    if a.dtype != np.float64:
        raise TypeError(f"{name} must have dtype float64, got {a.dtype!r}")


def design(name, X):
    """Checks the design matrix and returns its (n, p)."""
    _array(name, X)
    if X.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {X.shape}")
    if not X.flags.f_contiguous:
        raise ValueError(
            f"{name} of shape {X.shape} must be Fortran-contiguous (column-major); "
            f"pass np.asfortranarray({name})")
    n, p = X.shape
    for count_name, value in (("rows n", n), ("columns p", p)):
        if value > INT32_MAX:
            raise ValueError(
                f"{name} has {value} {count_name}; a count must fit a 32-bit int (<= {INT32_MAX})")
    return n, p


def vector(name, a, length, length_name, writeable):
    """Checks a 1-D contiguous float64 vector of `length` elements."""
    _array(name, a)
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got shape {a.shape}")
    if a.shape[0] != length:
        raise ValueError(f"{name} must have length {length_name} = {length}, got {a.shape[0]}")
    if not a.flags.c_contiguous:
        raise ValueError(f"{name} must be contiguous, got strides {a.strides}")
    if writeable and not a.flags.writeable:
        raise ValueError(f"{name} must be writeable: it is updated in place")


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


def count(name, value):
    """Checks an integer that must fit a 32-bit int and returns it as int."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{name} = {value} does not fit a 32-bit int "
                         f"[{INT32_MIN}, {INT32_MAX}]")
    return int(value)
