"""Conversion of the arguments handed to the native libraries: types, shapes,
layouts and the memory itself. Values are the engine's to check.

Native code trusts the pointers and counts it is given, so every array is
first replaced by its base-class view (`base_view`): its shape, strides,
flags and data pointer are then NumPy's own, never a subclass's overridden
attributes, and an array updated in place still shares the caller's memory.
Masked arrays and np.matrix are refused instead of losing their mask or
their shape on the way.

A sparse X (scipy.sparse) goes to the engine as CSC (`sparse_design`):
read in place when it is a canonical CSC matrix of float64 with int32 row
indices, otherwise converted once. Any copy of X, dense or sparse, is
announced by a CopyWarning that says what was copied and how large the copy
is.

Two kinds of array argument:
- the engine's inputs (`design`, `vector`, `grid`, `fold_ids`) are converted:
  a native, contiguous, aligned array of the right dtype is used in place
  (an np.memmap too), anything else is copied once into one;
- the kernels' in-place arguments (`in_place_design`, `in_place_vector`) are
  used as they are, never copied, so a wrong dtype, layout or alignment is
  refused, and an array written in place must not overlap another one
  (`disjoint`).

TypeError for a wrong type or dtype, ValueError for a wrong shape, layout,
alignment, overlap, or a number that has no native representation; each
message names the argument.
"""

import ctypes
import numbers
import sys
import warnings
from pathlib import Path
from typing import Any, Dict, List, Optional

import numpy as np

from . import _native

INT32 = np.iinfo(np.int32)
INT64 = np.iinfo(np.int64)
UINT64 = np.iinfo(np.uint64)
_REAL_KINDS = "biuf"   # bool, signed and unsigned integers, floats
ROWS = "n (the rows of X)"
COLUMNS = "p (the columns of X)"


# ---- Arrays, through their base-class view ----

def _refuse_masked_and_matrix(name: str, a: Any) -> None:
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
    _refuse_masked_and_matrix(name, a)
    return np.ndarray.view(a, np.ndarray)


def plain(name: str, a: Any) -> Any:
    """The base-class view of an ndarray (see `base_view`); anything else as it is."""
    view = base_view(name, a)
    return a if view is None else view


def array(name: str, a: Any, kinds: str = _REAL_KINDS, what: str = "real numbers") -> np.ndarray:
    """`a` as a plain np.ndarray (the base-class view of an ndarray, not yet
    copied) whose dtype kind is one of `kinds`."""
    if is_sparse(a):
        raise TypeError(f"{name} is a sparse matrix ({type(a).__name__}): pass it as an "
                        f"array (X alone may be sparse)")
    if a is None:
        raise TypeError(f"{name} must be an array of {what}, got None")
    view = base_view(name, a)
    if view is None:
        try:
            view = np.asarray(a)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must be an array of {what}: {error}") from None
        _refuse_masked_and_matrix(name, view)   # what np.asarray may return
    if view.dtype.kind not in kinds:
        raise TypeError(f"{name} must hold {what}, got dtype {view.dtype}")
    return view


def native(a: np.ndarray, dtype, order: str) -> np.ndarray:
    """`a` itself when it is `dtype` in native byte order, contiguous in
    `order` ("C" or "F") and aligned; otherwise a copy that is."""
    contiguous = a.flags.f_contiguous if order == "F" else a.flags.c_contiguous
    if a.dtype == dtype and a.dtype.isnative and contiguous and a.flags.aligned:
        return a
    return np.array(a, dtype=dtype, order=order)


def _length(name: str, a: np.ndarray, length: int, length_name: str) -> None:
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, got shape {a.shape}")
    if a.shape[0] != length:
        raise ValueError(f"{name} must have length {length_name} = {length}, got {a.shape[0]}")


# ---- The engine's inputs, copied once when they are not as it reads them ----

class CopyWarning(UserWarning):
    """X was copied whole for the engine: it was not in the layout the engine
    reads in place (Fortran-ordered float64, or canonical CSC of float64 with
    int32 indices). Silence it with
    ``warnings.filterwarnings("ignore", category=morvane.CopyWarning)``."""


def _size(nbytes: int) -> str:
    for unit, scale in (("GB", 1e9), ("MB", 1e6)):
        if nbytes >= scale:
            return f"{nbytes / scale:.1f} {unit}"
    return f"{nbytes / 1e3:.1f} kB"


def _warn_copy(name: str, what: str, nbytes: int, advice: str) -> None:
    warnings.warn(f"{name} was copied once for the engine ({what}; the copy takes "
                  f"{_size(nbytes)}): {advice}", CopyWarning, stacklevel=_outside_package())


def _dense_copy(source: Any, a: np.ndarray) -> str:
    """What made the copy of `a` (the array view of `source`) necessary."""
    reasons = [] if type(source) is np.ndarray else [f"a {type(source).__name__}"]
    if a.dtype != np.float64:
        reasons.append(f"{a.dtype} to float64")
    elif not a.dtype.isnative:
        reasons.append("byte-swapped to native float64")
    if not a.flags.f_contiguous:
        reasons.append("C-ordered to Fortran order" if a.flags.c_contiguous
                       else "non-contiguous to Fortran order")
    if not a.flags.aligned:
        reasons.append("unaligned")
    return ", ".join(reasons)


def is_sparse(a: Any) -> bool:
    """Whether `a` is a scipy.sparse matrix or array (without importing scipy)."""
    return hasattr(a, "tocsc") and hasattr(a, "nnz")


class Csc:
    """A sparse X as the engine reads it: the CSC arrays, kept alive for the
    call, and the morvane_csc view of them (`view`)."""

    def __init__(self, shape, indptr: np.ndarray, indices: np.ndarray, data: np.ndarray):
        self.shape = shape
        self.ndim = 2
        self._arrays = (indptr, indices, data)
        self.view = _native.MorvaneCsc(
            size=ctypes.sizeof(_native.MorvaneCsc), n_rows=shape[0], n_cols=shape[1],
            col_start=ctypes.cast(indptr.ctypes.data, _native._I64_P),
            row_index=ctypes.cast(indices.ctypes.data, _native._I32_P),
            value=ctypes.cast(data.ctypes.data, _native._REAL_P))


def _offsets_inside(name: str, X: Any, p: int) -> None:
    """Refuses CSC offsets outside the arrays: scipy's canonical-format test
    would read beyond them."""
    indptr = np.asarray(X.indptr)
    if indptr.ndim != 1 or indptr.shape[0] != p + 1:
        raise ValueError(f"{name}.indptr must have {p + 1} offsets, got shape {indptr.shape}")
    stored = min(np.asarray(X.indices).shape[0], np.asarray(X.data).shape[0])
    if indptr.min() < 0 or indptr.max() > stored:
        raise ValueError(f"{name}.indptr must point inside its {stored} stored entries, "
                         f"got offsets from {indptr.min()} to {indptr.max()}")


def _validated_copy(name: str, X: Any) -> Any:
    """A copy of X whose structure scipy has checked, so that its conversions
    neither read nor write outside the arrays."""
    try:
        X = X.copy()
        if X.format in ("csr", "csc", "bsr"):
            X.check_format(full_check=True)
        elif X.format == "coo":
            for part, index, bound in (("row", X.row, X.shape[0]), ("col", X.col, X.shape[1])):
                if index.size and (index.min() < 0 or index.max() >= bound):
                    raise ValueError(f"{part} indices must lie in 0 … {bound - 1}, got "
                                     f"{index.min()} to {index.max()}")
    except ValueError as error:
        raise ValueError(f"{name}: {error}") from None
    return X


def _outside_package() -> int:
    """The stacklevel of the first caller outside this package, for a warning
    raised by the function that calls this one."""
    here = str(Path(__file__).resolve().parent)
    level, frame = 1, sys._getframe(1)   # the warning function's own frame is level 1
    while frame is not None and frame.f_code.co_filename.startswith(here):
        level, frame = level + 1, frame.f_back
    return level


def sparse_design(X: Any, name: str = "X") -> Csc:
    """A scipy.sparse X as CSC for the engine: in place when it is canonical
    CSC (sorted rows, no duplicates) of native float64 with int32 row indices
    (int32 or int64 offsets: int32 ones are widened, p + 1 numbers); otherwise
    converted once, with a CopyWarning saying what was copied."""
    if X.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {X.shape}")
    n, p = X.shape
    if n > INT32.max:
        raise ValueError(f"{name} has {n} rows, more than 32-bit row indices can hold")
    done = []
    form = X.format
    if form == "csc":
        _offsets_inside(name, X, p)
    if form != "csc" or not X.has_canonical_format:
        X = _validated_copy(name, X)
        if form != "csc":
            X = X.tocsc()
            done.append(f"from {form.upper()} to CSC")
        if not X.has_canonical_format:
            X.sum_duplicates()   # sorts each column's rows and adds up repeated ones
            done.append("its row indices sorted and duplicates summed")
    data = np.asarray(X.data)
    if not (data.dtype == np.float64 and data.dtype.isnative and data.flags.c_contiguous
            and data.flags.aligned):
        if data.dtype.kind not in _REAL_KINDS:
            raise TypeError(f"{name} must hold real numbers, got dtype {data.dtype}")
        data = np.ascontiguousarray(data, dtype=np.float64)
        done.append("its values to float64")
    indices = np.asarray(X.indices)
    if not (indices.dtype == np.int32 and indices.dtype.isnative
            and indices.flags.c_contiguous and indices.flags.aligned):
        if indices.size and (indices.min() < INT32.min or indices.max() > INT32.max):
            raise ValueError(f"{name}.indices must fit 32-bit ints, got indices from "
                             f"{indices.min()} to {indices.max()}")
        indices = np.ascontiguousarray(indices, dtype=np.int32)
        done.append("its row indices to int32")
    indptr = np.ascontiguousarray(X.indptr, dtype=np.int64)
    if done:
        _warn_copy(name, "; ".join(done), indptr.nbytes + indices.nbytes + data.nbytes,
                   "pass a canonical CSC matrix of float64 with int32 indices to have it "
                   "read in place")
    return Csc((n, p), indptr, indices, data)


def design(X: Any, name: str = "X"):
    """X as a Fortran-ordered float64 2-D array, X itself when it is one
    (otherwise copied once, with a CopyWarning); a sparse X as the engine's
    CSC (`sparse_design`)."""
    if isinstance(X, Csc):
        return X
    if is_sparse(X):
        return sparse_design(X, name)
    a = array(name, X)
    if a.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {a.shape}")
    out = native(a, np.float64, "F")
    if out is not a:
        _warn_copy(name, _dense_copy(X, a), out.nbytes,
                   f"pass np.asfortranarray({name}, dtype=np.float64) to have it read in place")
    return out


def vector(name: str, a: Any, length: int, length_name: str, dtype=np.float64) -> np.ndarray:
    """A contiguous aligned vector of `length` elements of `dtype`; a column
    or row of that many is taken as the vector."""
    a = array(name, a)
    if a.ndim == 2 and 1 in a.shape and a.size == length:
        a = a.reshape(-1)
    _length(name, a, length, length_name)
    return native(a, dtype, "C")


def optional_vector(name: str, a: Any, length: int, length_name: str) -> Optional[np.ndarray]:
    return None if a is None else vector(name, a, length, length_name)


def grid(name: str, a: Any) -> np.ndarray:
    """Penalties as a contiguous float64 vector of at least one (a scalar is one)."""
    a = array(name, a)
    if a.ndim == 0:
        a = a.reshape(1)
    if a.ndim != 1 or a.shape[0] < 1:
        raise ValueError(f"{name} must be a 1-D array of at least one penalty, "
                         f"got shape {a.shape}")
    return native(a, np.float64, "C")


def fold_ids(ids: Any, n: int, name: str = "fold_ids") -> np.ndarray:
    """Fold ids as a contiguous int32 vector of one id per row."""
    a = array(name, ids, "iu", "integers")
    if a.ndim != 1 or a.shape[0] != n:
        raise ValueError(f"{name} must be 1-D with one id per row of X (n = {n}), "
                         f"got shape {a.shape}")
    if a.size and (a.min() < INT32.min or a.max() > INT32.max):
        raise ValueError(f"{name} must fit 32-bit ints, got ids from {a.min()} to {a.max()}")
    return native(a, np.int32, "C")


def feature_names(X: Any) -> Optional[List[str]]:
    """The column names of a pandas DataFrame, else None."""
    columns = getattr(X, "columns", None)
    if columns is None or not hasattr(X, "iloc"):
        return None
    return [str(c) for c in columns]


# ---- The kernels' in-place arguments, used as they are ----

def _float64(name: str, a: Any) -> np.ndarray:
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


def in_place_design(name: str, X: Any) -> np.ndarray:
    """The base-class view of a Fortran-contiguous aligned float64 matrix."""
    X = _float64(name, X)
    if X.ndim != 2:
        raise ValueError(f"{name} must be 2-D (n rows by p columns), got shape {X.shape}")
    if not X.flags.f_contiguous:
        raise ValueError(
            f"{name} of shape {X.shape} must be Fortran-contiguous (column-major); "
            f"pass np.asfortranarray({name})")
    _aligned(name, X, f"np.array({name}, order='F')", writeable=False)
    return X


def in_place_vector(name: str, a: Any, length: int, length_name: str,
                    writeable: bool) -> np.ndarray:
    """The base-class view of a contiguous aligned float64 vector of `length`."""
    a = _float64(name, a)
    _length(name, a, length, length_name)
    if not a.flags.c_contiguous:
        raise ValueError(f"{name} must be contiguous, got strides {a.strides}")
    _aligned(name, a, f"np.array({name})", writeable)
    if writeable and not a.flags.writeable:
        raise ValueError(f"{name} must be writeable: it is updated in place")
    return a


def disjoint(written: Dict[str, np.ndarray], read: Dict[str, np.ndarray]) -> None:
    """Checks that no written array shares memory with any other argument.

    The arrays are contiguous: for those the bounds test of
    np.may_share_memory is exact.
    """
    names = list(written) + list(read)
    arrays = list(written.values()) + list(read.values())
    for i, name in enumerate(written):
        for other in range(i + 1, len(names)):
            if np.may_share_memory(arrays[i], arrays[other]):
                raise ValueError(
                    f"{name} and {names[other]} share memory; {name} is written in place, "
                    f"so pass separate arrays")


# ---- Scalars ----

def real(name: str, value: Any, expected: str = "a real number") -> float:
    """A real scalar (a Python or NumPy int or float) as a float."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be {expected}, got {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{name} = {value} does not fit a binary64 real") from None


def flag(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
    return bool(value)


def integer(name: str, value: Any, limits=INT64) -> int:
    """An integer as an int, when the native type of `limits` holds it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if not limits.min <= value <= limits.max:
        raise ValueError(f"{name} = {value} does not fit a {limits.bits}-bit "
                         f"{'unsigned ' if limits.min == 0 else ''}integer")
    return int(value)


def optional_integer(name: str, value: Any, absent: int) -> int:
    """An integer, or `absent` (the engine's word for "none") for None."""
    return absent if value is None else integer(name, value)


MIB = 1 << 20


def mebibytes(name: str, value: Any) -> int:
    """An integer count of MiB as the engine's bytes; a negative one is
    passed as it is, for the engine to refuse."""
    mib = integer(name, value)
    if mib > INT64.max // MIB:
        raise ValueError(f"{name} = {mib} MiB does not fit a 64-bit count of bytes")
    return mib * MIB if mib > 0 else mib
