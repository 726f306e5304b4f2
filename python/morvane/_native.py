"""The native libraries: where they are loaded from, and the ctypes mirror of
include/morvane.h and include/morvane_path.h (every struct and prototype).

Each library is loaded on first use from the full path in its environment
variable when that is set (for testing a build tree), otherwise from this
package's folder (where ``pip install`` puts them), otherwise through the
system loader. The engine is refused when it is of another ABI than this
mirror, or, in an installed package, of another version than the package.
"""

import ctypes
import functools
import os
import re
from importlib import metadata
from pathlib import Path
from typing import List, Mapping, Optional, Sequence, Tuple

PACKAGE_DIR = Path(__file__).resolve().parent

# The ABI this mirror follows: MORVANE_PATH_ABI_VERSION, the engine's SOVERSION.
ABI_VERSION = 1

# (environment variable, names for the loader)
KERNELS = ("MORVANE_LIBRARY", ("libmorvane.so.0", "libmorvane.so"))
ENGINE = ("MORVANE_PATH_LIBRARY", (f"libmorvane_path.so.{ABI_VERSION}", "libmorvane_path.so"))


class LibraryNotFoundError(ImportError):
    """A native library could not be loaded from any of the places searched,
    or the one loaded does not belong to this package."""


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
    return ([("package folder", str(package_dir / name)) for name in names]
            + [("system loader", name) for name in names])


def open_first(places: Sequence[Tuple[str, str]], env_var: str) -> ctypes.CDLL:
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


# ---- Structs of morvane_path.h, field for field ("lambda" is "lambda_") ----

_I64 = ctypes.c_int64
_INT = ctypes.c_int
_REAL = ctypes.c_double
_REAL_P = ctypes.POINTER(_REAL)
_I64_P = ctypes.POINTER(_I64)
_I32_P = ctypes.POINTER(ctypes.c_int32)
_INT_P = ctypes.POINTER(_INT)
_TEXT = ctypes.c_char_p


class MorvaneError(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("status", _INT), ("argument", _TEXT),
                ("index", _I64), ("column", _I64), ("fold", _I64), ("problem", _TEXT),
                ("message", _TEXT)]


class MorvaneProgress(ctypes.Structure):
    _fields_ = [("done", _I64), ("total", _I64), ("fold", _INT), ("lambda_", _INT)]


PROGRESS_FN = ctypes.CFUNCTYPE(_INT, ctypes.c_void_p, ctypes.POINTER(MorvaneProgress))


class MorvanePathOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("weights", _REAL_P), ("penalty_factor", _REAL_P),
                ("lambdas", _REAL_P), ("n_lambdas", _I64), ("lambda_min_ratio", _REAL),
                ("standardize", _INT), ("intercept", _INT), ("tol", _REAL),
                ("max_sweeps", _I64), ("max_nonzero", _I64), ("early_stop", _INT),
                ("initial_coef", _REAL_P), ("progress", PROGRESS_FN),
                ("progress_user", ctypes.c_void_p), ("cancel", _INT_P), ("family", _INT),
                ("alpha", _REAL), ("offset", _REAL_P), ("exclude", _I32_P),
                ("n_exclude", _I64), ("status", _REAL_P), ("strata", _I32_P), ("ties", _INT),
                ("grouped", _INT), ("relax", _INT), ("lower_limits", _REAL_P),
                ("upper_limits", _REAL_P), ("n_threads", _I64), ("gram", _INT),
                ("working_memory", _I64)]


class MorvaneCvOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("n_folds", _I64), ("fold_ids", _I32_P),
                ("seed", ctypes.c_uint64), ("n_threads", _I64), ("measure", _INT)]


class MorvanePath(ctypes.Structure):
    _fields_ = [("n_features", _I64), ("n_fits", _I64), ("lambda_", _REAL_P),
                ("intercept", _REAL_P), ("coef_start", _I64_P), ("coef_index", _I32_P),
                ("coef_value", _REAL_P), ("df", _I64_P), ("dev_ratio", _REAL_P),
                ("sweeps", _I64_P), ("gap", _REAL_P), ("kkt", _REAL_P),
                ("converged", _INT_P), ("null_deviance", _REAL), ("lambda_max", _REAL),
                ("weight_sum", _REAL), ("family", _INT), ("rounds", _I64_P),
                ("clipped", _I64_P), ("n_classes", _I64), ("relaxed_intercept", _REAL_P),
                ("relaxed_coef_start", _I64_P), ("relaxed_coef_index", _I32_P),
                ("relaxed_coef_value", _REAL_P), ("relaxed_dev_ratio", _REAL_P)]


class MorvaneFits(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("n_features", _I64), ("n_fits", _I64),
                ("lambda_", _REAL_P), ("intercept", _REAL_P), ("coef_start", _I64_P),
                ("coef_index", _I32_P), ("coef_value", _REAL_P), ("family", _INT),
                ("n_classes", _I64), ("relaxed_intercept", _REAL_P),
                ("relaxed_coef_start", _I64_P), ("relaxed_coef_index", _I32_P),
                ("relaxed_coef_value", _REAL_P), ("gamma", _REAL)]


class MorvaneCv(ctypes.Structure):
    _fields_ = [("path", ctypes.POINTER(MorvanePath)), ("n_folds", _I64),
                ("fold_ids", _I32_P), ("cv_mean", _REAL_P), ("cv_se", _REAL_P),
                ("index_min", _I64), ("index_1se", _I64), ("lambda_min", _REAL),
                ("lambda_1se", _REAL), ("fold_error", _REAL_P), ("n_rows", _I64),
                ("measure", _INT), ("n_threads", _I64)]


class MorvaneCsc(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("n_rows", _I64), ("n_cols", _I64),
                ("col_start", _I64_P), ("row_index", _I32_P), ("value", _REAL_P)]


class MorvaneColumnStatistics(ctypes.Structure):
    _fields_ = [("mean", _REAL), ("centred_ss", _REAL), ("raw_ss", _REAL), ("constant", _INT),
                ("centres_everywhere", _INT), ("nonfinite_row", _I64),
                ("nonfinite_value", _REAL)]


READ_FN = ctypes.CFUNCTYPE(_INT, ctypes.c_void_p, _I32_P, _I64, _REAL_P)
PRODUCTS_FN = ctypes.CFUNCTYPE(_INT, ctypes.c_void_p, _REAL_P, _I32_P, _I64, _REAL_P, _REAL_P)
STATISTICS_FN = ctypes.CFUNCTYPE(_INT, ctypes.c_void_p, _I32_P, _I64, _REAL_P, _INT, _I64, _I64,
                                 ctypes.POINTER(MorvaneColumnStatistics))


class MorvaneColumns(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("n", _I64), ("p", _I64),
                ("context", ctypes.c_void_p), ("read", READ_FN), ("products", PRODUCTS_FN),
                ("statistics", STATISTICS_FN)]


class MorvaneStabilityOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("n_subsamples", _I64), ("fraction", _REAL),
                ("complementary_pairs", _INT), ("seed", ctypes.c_uint64)]


class MorvaneStability(ctypes.Structure):
    _fields_ = [("n_features", _I64), ("n_lambdas", _I64), ("lambda_", _REAL_P),
                ("n_fits", _I64), ("n_rows", _I64), ("count_start", _I64_P),
                ("count_index", _I32_P), ("count_value", _I64_P), ("mean_selected", _REAL_P),
                ("mean_union", _REAL_P), ("n_threads", _I64)]


class MorvaneCvPlan(ctypes.Structure):
    _fields_ = [("n_lambdas", _I64), ("lambda_", _REAL_P), ("n_rows", _I64),
                ("fold_ids", _I32_P), ("n_folds", _I64), ("measure", _INT)]


class MorvaneCvFold(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("fold", _I64), ("n_folds", _I64), ("measure", _INT),
                ("n_lambdas", _I64), ("n_fitted", _I64), ("error", _REAL_P), ("weight", _REAL),
                ("status", _INT), ("refused_at", _I64), ("refusal_argument", _TEXT),
                ("refusal_index", _I64), ("refusal_column", _I64), ("refusal_fold", _I64),
                ("refusal_problem", _TEXT), ("refusal_message", _TEXT)]


class MorvaneCvCombination(ctypes.Structure):
    _fields_ = [("n_fits", _I64), ("n_folds", _I64), ("cv_mean", _REAL_P), ("cv_se", _REAL_P),
                ("index_min", _I64), ("index_1se", _I64), ("fold_error", _REAL_P),
                ("measure", _INT)]


class MorvaneStabilityPlan(ctypes.Structure):
    _fields_ = [("n_lambdas", _I64), ("lambda_", _REAL_P), ("n_fits", _I64), ("n_rows", _I64)]


class MorvaneSubsampleFit(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("fit", _I64), ("n_fits", _I64),
                ("n_features", _I64), ("n_lambdas", _I64), ("select_start", _I64_P),
                ("select_index", _I32_P), ("union_size", _I64_P)]


class MorvaneSweepReport(ctypes.Structure):
    _fields_ = [("sweeps", _I64), ("max_change", _REAL), ("converged", _INT)]


STRUCTS = {"morvane_error": MorvaneError, "morvane_progress": MorvaneProgress,
           "morvane_path_options": MorvanePathOptions, "morvane_cv_options": MorvaneCvOptions,
           "morvane_path": MorvanePath, "morvane_fits": MorvaneFits, "morvane_cv": MorvaneCv,
           "morvane_csc": MorvaneCsc, "morvane_column_statistics": MorvaneColumnStatistics,
           "morvane_columns": MorvaneColumns, "morvane_stability_options": MorvaneStabilityOptions,
           "morvane_stability": MorvaneStability, "morvane_sweep_report": MorvaneSweepReport,
           "morvane_cv_plan": MorvaneCvPlan, "morvane_cv_fold": MorvaneCvFold,
           "morvane_cv_combination": MorvaneCvCombination,
           "morvane_stability_plan": MorvaneStabilityPlan,
           "morvane_subsample_fit": MorvaneSubsampleFit}

# morvane_status
OK, INVALID_ARGUMENT, CANCELLED, OUT_OF_MEMORY, INTERNAL_ERROR = range(5)
# morvane_measure
(MEASURE_DEFAULT, MEASURE_MSE, MEASURE_MAE, MEASURE_DEVIANCE, MEASURE_CLASS, MEASURE_AUC,
 MEASURE_C) = range(7)
# morvane_family
GAUSSIAN, BINOMIAL, POISSON, MULTINOMIAL, COX = range(5)
# morvane_ties
TIES_BRESLOW, TIES_EFRON = range(2)
# morvane_gram
GRAM_AUTO, GRAM_OFF, GRAM_ON = range(3)
# morvane_predict_type
PREDICT_LINK, PREDICT_RESPONSE, PREDICT_CLASS = range(3)

PATH_P = ctypes.POINTER(MorvanePath)
CV_P = ctypes.POINTER(MorvaneCv)
STABILITY_P = ctypes.POINTER(MorvaneStability)
CV_PLAN_P = ctypes.POINTER(MorvaneCvPlan)
CV_FOLD_P = ctypes.POINTER(MorvaneCvFold)
CV_COMBINATION_P = ctypes.POINTER(MorvaneCvCombination)
STABILITY_PLAN_P = ctypes.POINTER(MorvaneStabilityPlan)
SUBSAMPLE_FIT_P = ctypes.POINTER(MorvaneSubsampleFit)

# Arrays go as plain addresses, taken from the base-class view of a converted
# array (see _convert): ndpointer would read attributes a subclass can override.
_ARRAY = ctypes.c_void_p
_STATUS = _INT

# name: (restype, argtypes), in the order of include/morvane.h
KERNEL_PROTOTYPES = {
    "soft": (_REAL, [_REAL, _REAL]),
}

# ... and of include/morvane_path.h (the names deprecated there are left out)
ENGINE_PROTOTYPES = {
    "morvane_path_version_number": (_INT, []),
    "morvane_path_abi_version": (_INT, []),
    "morvane_available_threads": (_I64, []),
    "morvane_status_name": (_TEXT, [_INT]),
    "morvane_last_error": (_TEXT, []),
    "morvane_last_error_info": (None, [ctypes.POINTER(MorvaneError)]),
    "morvane_path_options_init": (None, [ctypes.POINTER(MorvanePathOptions), ctypes.c_size_t]),
    "morvane_cv_options_init": (None, [ctypes.POINTER(MorvaneCvOptions), ctypes.c_size_t]),
    "morvane_fit_path": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                   ctypes.POINTER(MorvanePathOptions), ctypes.POINTER(PATH_P)]),
    "morvane_fit_path_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                       ctypes.POINTER(MorvanePathOptions),
                                       ctypes.POINTER(PATH_P)]),
    "morvane_block_products": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY, _ARRAY, _I64, _ARRAY,
                                         _ARRAY]),
    "morvane_block_statistics": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY, _I64, _ARRAY, _INT, _I64,
                                           _I64, _ARRAY]),
    "morvane_fit_path_columns": (_STATUS, [ctypes.POINTER(MorvaneColumns), _ARRAY,
                                           ctypes.POINTER(MorvanePathOptions),
                                           ctypes.POINTER(PATH_P)]),
    "morvane_fit_paths": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY, _I64,
                                    ctypes.POINTER(MorvanePathOptions), ctypes.POINTER(PATH_P)]),
    "morvane_fit_paths_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY, _I64,
                                        ctypes.POINTER(MorvanePathOptions),
                                        ctypes.POINTER(PATH_P)]),
    "morvane_path_free": (None, [PATH_P]),
    "morvane_coef": (_STATUS, [ctypes.POINTER(MorvaneFits), _ARRAY, _I64, _ARRAY, _ARRAY]),
    "morvane_predict": (_STATUS, [ctypes.POINTER(MorvaneFits), _ARRAY, _I64, _ARRAY, _I64,
                                  _ARRAY]),
    "morvane_predict_as": (_STATUS, [ctypes.POINTER(MorvaneFits), _ARRAY, _I64, _ARRAY, _ARRAY,
                                     _I64, _INT, _ARRAY]),
    "morvane_predict_csc": (_STATUS, [ctypes.POINTER(MorvaneFits), ctypes.POINTER(MorvaneCsc),
                                      _ARRAY, _I64, _ARRAY]),
    "morvane_predict_as_csc": (_STATUS, [ctypes.POINTER(MorvaneFits), ctypes.POINTER(MorvaneCsc),
                                         _ARRAY, _ARRAY, _I64, _INT, _ARRAY]),
    "morvane_cv_path": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                  ctypes.POINTER(MorvanePathOptions),
                                  ctypes.POINTER(MorvaneCvOptions), ctypes.POINTER(CV_P)]),
    "morvane_cv_path_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                      ctypes.POINTER(MorvanePathOptions),
                                      ctypes.POINTER(MorvaneCvOptions), ctypes.POINTER(CV_P)]),
    "morvane_cv_path_columns": (_STATUS, [ctypes.POINTER(MorvaneColumns), _ARRAY,
                                          ctypes.POINTER(MorvanePathOptions),
                                          ctypes.POINTER(MorvaneCvOptions),
                                          ctypes.POINTER(CV_P)]),
    "morvane_cv_free": (None, [CV_P]),
    "morvane_cv_prepare": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                     ctypes.POINTER(MorvanePathOptions),
                                     ctypes.POINTER(MorvaneCvOptions), ctypes.POINTER(CV_PLAN_P)]),
    "morvane_cv_prepare_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                         ctypes.POINTER(MorvanePathOptions),
                                         ctypes.POINTER(MorvaneCvOptions),
                                         ctypes.POINTER(CV_PLAN_P)]),
    "morvane_cv_plan_free": (None, [CV_PLAN_P]),
    "morvane_cv_fit_fold": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                      ctypes.POINTER(MorvanePathOptions),
                                      ctypes.POINTER(MorvaneCvOptions), _ARRAY, _I64, _I64,
                                      ctypes.POINTER(CV_FOLD_P)]),
    "morvane_cv_fit_fold_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                          ctypes.POINTER(MorvanePathOptions),
                                          ctypes.POINTER(MorvaneCvOptions), _ARRAY, _I64, _I64,
                                          ctypes.POINTER(CV_FOLD_P)]),
    "morvane_cv_fold_free": (None, [CV_FOLD_P]),
    "morvane_cv_combine": (_STATUS, [_I64, ctypes.POINTER(CV_FOLD_P), _I64,
                                     ctypes.POINTER(CV_COMBINATION_P)]),
    "morvane_cv_combination_free": (None, [CV_COMBINATION_P]),
    "morvane_assign_folds": (_STATUS, [_I64, _I64, ctypes.c_uint64, _ARRAY]),
    "morvane_stability_options_init": (None, [ctypes.POINTER(MorvaneStabilityOptions),
                                               ctypes.c_size_t]),
    "morvane_stability_selection": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                              ctypes.POINTER(MorvanePathOptions),
                                              ctypes.POINTER(MorvaneStabilityOptions),
                                              ctypes.POINTER(STABILITY_P)]),
    "morvane_stability_selection_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                                  ctypes.POINTER(MorvanePathOptions),
                                                  ctypes.POINTER(MorvaneStabilityOptions),
                                                  ctypes.POINTER(STABILITY_P)]),
    "morvane_stability_free": (None, [STABILITY_P]),
    "morvane_stability_subsamples": (_STATUS, [_I64, ctypes.POINTER(MorvaneStabilityOptions),
                                               _I64_P, _I64_P, _ARRAY]),
    "morvane_stability_prepare": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                            ctypes.POINTER(MorvanePathOptions),
                                            ctypes.POINTER(MorvaneStabilityOptions),
                                            ctypes.POINTER(STABILITY_PLAN_P)]),
    "morvane_stability_prepare_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                                ctypes.POINTER(MorvanePathOptions),
                                                ctypes.POINTER(MorvaneStabilityOptions),
                                                ctypes.POINTER(STABILITY_PLAN_P)]),
    "morvane_stability_plan_free": (None, [STABILITY_PLAN_P]),
    "morvane_stability_fit_subsample": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY,
                                                  ctypes.POINTER(MorvanePathOptions),
                                                  ctypes.POINTER(MorvaneStabilityOptions),
                                                  _ARRAY, _I64, _I64,
                                                  ctypes.POINTER(SUBSAMPLE_FIT_P)]),
    "morvane_stability_fit_subsample_csc": (_STATUS, [ctypes.POINTER(MorvaneCsc), _ARRAY,
                                                      ctypes.POINTER(MorvanePathOptions),
                                                      ctypes.POINTER(MorvaneStabilityOptions),
                                                      _ARRAY, _I64, _I64,
                                                      ctypes.POINTER(SUBSAMPLE_FIT_P)]),
    "morvane_subsample_fit_free": (None, [SUBSAMPLE_FIT_P]),
    "morvane_stability_combine": (_STATUS, [ctypes.POINTER(SUBSAMPLE_FIT_P), _I64, _ARRAY, _I64,
                                            _I64, ctypes.POINTER(STABILITY_P)]),
    "morvane_stability_error_bound": (_STATUS, [STABILITY_P, _REAL, _I64, _REAL_P]),
    "morvane_stability_stable_set": (_STATUS, [STABILITY_P, _REAL, _I64, _ARRAY, _I64_P]),
    "morvane_stability_default_max_false": (_REAL, []),
    "morvane_stability_default_index": (_STATUS, [STABILITY_P, _REAL, _REAL, _I64_P]),
    "morvane_lasso_sweeps": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY, _ARRAY, _REAL, _I64, _REAL,
                                       _INT, ctypes.POINTER(MorvaneSweepReport)]),
    "morvane_wlasso_sweeps": (_STATUS, [_ARRAY, _I64, _I64, _ARRAY, _ARRAY, _ARRAY, _ARRAY,
                                        _I64, _REAL, ctypes.POINTER(MorvaneSweepReport)]),
}


def declare(lib: ctypes.CDLL, prototypes: Mapping[str, tuple]) -> ctypes.CDLL:
    """Sets restype and argtypes of every function of `prototypes` in `lib`; returns `lib`."""
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


# ---- Versions ----

def version_text(number: int) -> str:
    """MORVANE_VERSION_NUMBER (major·10000 + minor·100 + patch) as "major.minor.patch"."""
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def version_number(text: str) -> Optional[int]:
    """"major.minor.patch" (any suffix ignored) as MORVANE_VERSION_NUMBER, else None."""
    match = re.match(r"(\d+)\.(\d+)\.(\d+)", text)
    if match is None:
        return None
    major, minor, patch = (int(part) for part in match.groups())
    return major * 10000 + minor * 100 + patch


def installed_version() -> Optional[str]:
    """The version in the metadata of the installed distribution this package
    was imported from; None in a source checkout (no metadata, or metadata
    of a morvane installed elsewhere)."""
    try:
        distribution = metadata.distribution("morvane")
    except metadata.PackageNotFoundError:
        return None
    mine = PACKAGE_DIR / "__init__.py"
    for file in distribution.files or ():
        if file.name == "__init__.py" and file.parent.name == "morvane":
            located = Path(distribution.locate_file(file)).resolve()
            return distribution.version if located == mine else None
    return None


def check_versions(lib: ctypes.CDLL, where: str, package_version: Optional[str]) -> None:
    """Refuses an engine of another ABI than this mirror, or of another version
    than the installed package (`package_version`, None to skip that). The
    version functions are declared first: a stale library may lack the rest."""
    try:
        declare(lib, {name: ENGINE_PROTOTYPES[name]
                      for name in ("morvane_path_abi_version", "morvane_path_version_number")})
    except AttributeError:
        raise LibraryNotFoundError(
            f"the engine loaded from {where} has no morvane_path_abi_version: it is older "
            f"than ABI version {ABI_VERSION}, which this package speaks; install the package "
            f"and its libraries together") from None
    abi = lib.morvane_path_abi_version()
    if abi != ABI_VERSION:
        raise LibraryNotFoundError(
            f"the engine loaded from {where} has ABI version {abi}, and this package speaks "
            f"ABI version {ABI_VERSION}: install the package and its libraries together")
    if package_version is None:
        return
    loaded = lib.morvane_path_version_number()
    if loaded != version_number(package_version):
        raise LibraryNotFoundError(
            f"the engine loaded from {where} is version {version_text(loaded)}, and the "
            f"package is version {package_version}: reinstall the package, or point "
            f"{ENGINE[0]} at the library of its version")


@functools.lru_cache(maxsize=None)
def kernels() -> ctypes.CDLL:
    """libmorvane, loaded and declared on the first call."""
    return declare(open_first(candidates(library=KERNELS), KERNELS[0]), KERNEL_PROTOTYPES)


@functools.lru_cache(maxsize=None)
def engine() -> ctypes.CDLL:
    """libmorvane_path, loaded, checked and declared on the first call."""
    lib = open_first(candidates(library=ENGINE), ENGINE[0])
    check_versions(lib, lib._name, installed_version())
    return declare(lib, ENGINE_PROTOTYPES)


def path_options() -> MorvanePathOptions:
    """morvane_path_options with the engine's defaults."""
    options = MorvanePathOptions()
    engine().morvane_path_options_init(ctypes.byref(options), ctypes.sizeof(options))
    return options


def cv_options() -> MorvaneCvOptions:
    """morvane_cv_options with the engine's defaults."""
    options = MorvaneCvOptions()
    engine().morvane_cv_options_init(ctypes.byref(options), ctypes.sizeof(options))
    return options


def stability_options() -> MorvaneStabilityOptions:
    """morvane_stability_options with the engine's defaults."""
    options = MorvaneStabilityOptions()
    engine().morvane_stability_options_init(ctypes.byref(options), ctypes.sizeof(options))
    return options


def last_error() -> MorvaneError:
    """The parts of the last failed call's error on this thread."""
    error = MorvaneError(size=ctypes.sizeof(MorvaneError))
    engine().morvane_last_error_info(ctypes.byref(error))
    return error
