"""morvane: exact, fast lasso fitting on NumPy arrays.

- `lasso_path` and `cv_lasso` fit a lasso path and cross-validate it with the
  engine of libmorvane_path (glmnet's model and options);
- `Lasso` and `LassoCV` are scikit-learn estimators on the same engine;
- `plot_path` and `plot_cv` draw a path and a CV curve (matplotlib);
- `soft`, `lasso` and `wlasso` call libmorvane's kernels in place (`lasso` and
  `wlasso` through the engine's checks, returning a `SweepReport`).

The native libraries are loaded on first use, from $MORVANE_LIBRARY and
$MORVANE_PATH_LIBRARY (full paths) when set, otherwise from this package's
folder, otherwise through the system loader; LibraryNotFoundError lists
where it looked.
"""

from ._fit import ConvergenceWarning, CvLasso, LassoPath, cv_lasso, lasso_path
from ._library import LibraryNotFoundError
from ._solvers import SweepReport, lasso, soft, wlasso
from ._version import __version__

__all__ = ["ConvergenceWarning", "CvLasso", "Lasso", "LassoCV", "LassoPath",
           "LibraryNotFoundError", "SweepReport", "__version__", "cv_lasso", "lasso",
           "lasso_path", "plot_cv", "plot_path", "soft", "wlasso"]

_LAZY = {"Lasso": "._estimators", "LassoCV": "._estimators",
         "plot_path": "._plot", "plot_cv": "._plot"}


def __getattr__(name):
    # The estimators need scikit-learn and the plots matplotlib: both are
    # imported only when asked for.
    if name in _LAZY:
        from importlib import import_module
        return getattr(import_module(_LAZY[name], __name__), name)
    raise AttributeError(f"module 'morvane' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(_LAZY))
