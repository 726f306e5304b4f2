"""morvane: exact cyclic coordinate descent for the lasso, on NumPy arrays.

soft, lasso and wlasso call libmorvane's exports in place after checking
every argument; lasso_path fits a whole path of penalties with an intercept.

The library is loaded at import from $MORVANE_LIBRARY (a full path) when that
is set, otherwise from this package's folder, otherwise by the system loader
(libmorvane.so.0, then libmorvane.so); LibraryNotFoundError lists where it
looked.
"""

from ._library import LibraryNotFoundError
from ._path import LassoPath, lasso_path
from ._solvers import lasso, soft, wlasso

__all__ = ["LibraryNotFoundError", "LassoPath", "lasso", "lasso_path", "soft", "wlasso"]
