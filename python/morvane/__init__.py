"""morvane: exact, fast regularisation paths on NumPy arrays.

- `fit_path` and `cv_path` fit a path of any of glmnet's families
  ("gaussian", "binomial", "poisson", "multinomial", "cox") and
  cross-validate it with the engine of libmorvane_path, and `fit_paths`
  fits the paths of many responses on one X at once;
- `stability_selection` fits the path on many subsamples (complementary
  pairs by default) and gives each column's selection probability, the
  stable set and Meinshausen and Buhlmann's error bound;
- `Lasso`, `LassoCV`, `ElasticNet`, `ElasticNetCV`, `LogisticRegression`,
  `LogisticRegressionCV`, `PoissonRegressor` and `CoxNet` are scikit-learn
  estimators on the same engine;
- `plot_path`, `plot_cv` and `plot_stability` draw a path, a CV curve and
  the selection probabilities (matplotlib);
- `Columns` hands the engine X through functions (storage it cannot read
  in place), with `block_products` and `block_statistics` computing the
  engine's sums where the columns are;
- `morvane.dask.fit_paths` fits many responses on a Dask cluster (import
  morvane.dask; it needs dask.distributed);
- `morvane.kernels` calls libmorvane's kernels in place.

The native libraries are loaded on first use, from $MORVANE_LIBRARY and
$MORVANE_PATH_LIBRARY (full paths) when set, otherwise from this package's
folder, otherwise through the system loader; LibraryNotFoundError lists
where it looked, or says why the library found is not this package's.
"""

import warnings

from . import kernels
from ._call import ConvergenceWarning
from ._columns import Columns, block_products, block_statistics
from ._convert import CopyWarning
from ._fit import CvPath, Path, cv_path, fit_path, fit_paths
from ._native import LibraryNotFoundError
from ._stability import StabilityPath, stability_selection, stability_subsamples

__all__ = ["Columns", "ConvergenceWarning", "CopyWarning", "CoxNet", "CvPath", "ElasticNet",
           "ElasticNetCV", "Lasso", "LassoCV", "LibraryNotFoundError", "LogisticRegression",
           "LogisticRegressionCV", "Path", "PoissonRegressor", "StabilityPath", "__version__",
           "block_products", "block_statistics", "cv_path", "fit_path", "fit_paths", "kernels", "plot_cv", "plot_path",
           "plot_stability", "stability_selection", "stability_subsamples"]

# The estimators need scikit-learn and the plots matplotlib: both are
# imported only when asked for.
_LAZY = {"Lasso": "._estimators", "LassoCV": "._estimators", "ElasticNet": "._estimators",
         "ElasticNetCV": "._estimators", "LogisticRegression": "._classifiers",
         "LogisticRegressionCV": "._classifiers", "PoissonRegressor": "._glms",
         "CoxNet": "._glms",
         "plot_path": "._plot", "plot_cv": "._plot", "plot_stability": "._plot"}

# Names of version 0.1, kept for one release: old name -> (module, new name).
_DEPRECATED = {"lasso_path": ("._fit", "fit_path"), "cv_lasso": ("._fit", "cv_path"),
               "LassoPath": ("._fit", "Path"), "CvLasso": ("._fit", "CvPath"),
               "soft": (".kernels", "soft"), "lasso": (".kernels", "lasso"),
               "wlasso": (".kernels", "wlasso"), "SweepReport": (".kernels", "SweepReport")}


def _version() -> str:
    # The installed package's metadata, else (a source checkout) the engine's.
    from . import _native
    installed = _native.installed_version()
    if installed is not None:
        return installed
    return _native.version_text(_native.engine().morvane_path_version_number())


def __getattr__(name):
    from importlib import import_module
    if name == "__version__":
        globals()[name] = _version()
        return globals()[name]
    if name in _LAZY:
        return getattr(import_module(_LAZY[name], __name__), name)
    if name in _DEPRECATED:
        module, new = _DEPRECATED[name]
        where = "morvane.kernels" if module == ".kernels" else "morvane"
        warnings.warn(f"morvane.{name} is deprecated and will be removed in the next release: "
                      f"use {where}.{new}", DeprecationWarning, stacklevel=2)
        return getattr(import_module(module, __name__), new)
    raise AttributeError(f"module 'morvane' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(_LAZY) | {"__version__"})
