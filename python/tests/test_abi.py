"""The ctypes mirror of morvane_path.h against the C compiler's layout, and
the Python defaults against the engine's."""

import ctypes
import inspect
import json
import os
import subprocess

import pytest

import morvane
from morvane import _native


@pytest.fixture(scope="module")
def c_layout():
    """Sizes and offsets of every struct of morvane_path.h, from the C program
    morvane_abi_layout of the build (its path in $MORVANE_ABI_LAYOUT)."""
    program = os.environ.get("MORVANE_ABI_LAYOUT")
    if not program:
        pytest.skip("MORVANE_ABI_LAYOUT is not set: it names the build's morvane_abi_layout "
                    "program (CTest sets it)")
    done = subprocess.run([program], capture_output=True, text=True, check=True, timeout=60)
    return json.loads(done.stdout)


def test_every_struct_of_the_header_is_mirrored(c_layout):
    assert sorted(_native.STRUCTS) == sorted(c_layout)


@pytest.mark.parametrize("name", sorted(_native.STRUCTS))
def test_struct_has_the_c_size_and_every_field_the_c_offset_and_size(c_layout, name):
    mirror, c = _native.STRUCTS[name], c_layout[name]
    # "lambda" is a Python keyword: the mirror calls that field "lambda_".
    fields = {field.rstrip("_"): getattr(mirror, field) for field, _type in mirror._fields_}
    assert list(fields) == list(c["fields"])
    assert {f: [d.offset, d.size] for f, d in fields.items()} == c["fields"]
    assert ctypes.sizeof(mirror) == c["size"]


# (entry point, parameter, engine options, field, why the default differs
# from the engine's; None: it must not)
PATH, CV, STABILITY = "morvane_path_options", "morvane_cv_options", "morvane_stability_options"
SKLEARN = "scikit-learn's default, kept by the estimator"
DEFAULTS = [
    ("fit_path", "n_lambdas", PATH, "n_lambdas", None),
    ("fit_path", "lambda_min_ratio", PATH, "lambda_min_ratio", None),   # None: its rule
    ("fit_path", "standardize", PATH, "standardize", None),
    ("fit_path", "fit_intercept", PATH, "intercept", None),
    ("fit_path", "tol", PATH, "tol", None),
    ("fit_path", "max_sweeps", PATH, "max_sweeps", None),
    ("fit_path", "max_nonzero", PATH, "max_nonzero", None),
    ("fit_path", "early_stop", PATH, "early_stop", None),
    ("fit_path", "working_memory", PATH, "working_memory", None),
    ("cv_path", "n_folds", CV, "n_folds", None),
    ("cv_path", "seed", CV, "seed", None),
    ("cv_path", "n_threads", CV, "n_threads", None),
    ("cv_path", "measure", CV, "measure", None),
    ("Lasso", "fit_intercept", PATH, "intercept", None),
    ("Lasso", "tol", PATH, "tol", SKLEARN + " (1e-4, the engine's 1e-8)"),
    ("Lasso", "max_iter", PATH, "max_sweeps", SKLEARN + " (1000)"),
    ("LassoCV", "n_alphas", PATH, "n_lambdas", None),
    ("LassoCV", "eps", PATH, "lambda_min_ratio", SKLEARN + " (1e-3, not glmnet's rule)"),
    ("LassoCV", "fit_intercept", PATH, "intercept", None),
    ("LassoCV", "tol", PATH, "tol", SKLEARN + " (1e-4, the engine's 1e-8)"),
    ("LassoCV", "max_iter", PATH, "max_sweeps", SKLEARN + " (1000)"),
    ("LassoCV", "cv", CV, "n_folds", SKLEARN + " (5-fold KFold)"),
    ("LassoCV", "n_jobs", CV, "n_threads", None),
    ("fit_path", "family", PATH, "family", None),
    ("fit_path", "alpha", PATH, "alpha", None),
    ("fit_path", "relax", PATH, "relax", None),
    ("fit_path", "ties", PATH, "ties", None),
    ("ElasticNet", "l1_ratio", PATH, "alpha", SKLEARN + " (0.5)"),
    ("LogisticRegression", "tol", PATH, "tol", None),
    ("LogisticRegression", "max_iter", PATH, "max_sweeps", "1000 sweeps, as the regressors'"),
    ("PoissonRegressor", "tol", PATH, "tol", None),
    ("PoissonRegressor", "l1_ratio", PATH, "alpha", "scikit-learn's ridge penalty (0)"),
    ("CoxNet", "ties", PATH, "ties", None),
    ("CoxNet", "l1_ratio", PATH, "alpha", None),
    ("stability_selection", "n_subsamples", STABILITY, "n_subsamples", None),
    ("stability_selection", "fraction", STABILITY, "fraction", None),
    ("stability_selection", "complementary_pairs", STABILITY, "complementary_pairs", None),
    ("stability_selection", "seed", STABILITY, "seed", None),
    ("stability_selection", "n_threads", PATH, "n_threads", None),
    ("stability_subsamples", "n_subsamples", STABILITY, "n_subsamples", None),
    ("stability_subsamples", "fraction", STABILITY, "fraction", None),
    ("stability_subsamples", "complementary_pairs", STABILITY, "complementary_pairs", None),
    ("stability_subsamples", "seed", STABILITY, "seed", None),
]
# What a default of None stands for in the engine's options.
NONE_MEANS = {"lambda_min_ratio": 0.0, "max_nonzero": -1, "n_threads": 0, "n_jobs": 0,
              "measure": _native.MEASURE_DEFAULT, "cv": 5, "working_memory": 0}


def engine_value(entry, parameter, default):
    """The engine's option for a Python default, converted as the entry point does."""
    if default is None:
        return NONE_MEANS[parameter]
    if parameter in ("family", "ties"):   # glmnet's names of the engine's numbers
        from morvane._fit import FAMILIES, TIES
        return {"family": FAMILIES, "ties": TIES}[parameter][default]
    if entry in ("Lasso", "LassoCV") and parameter == "tol":
        from morvane._estimators import engine_tol
        return engine_tol(default)
    return int(default) if isinstance(default, bool) else default


@pytest.mark.parametrize("entry, parameter, struct, field, differs", DEFAULTS,
                         ids=[f"{row[0]}-{row[1]}" for row in DEFAULTS])
def test_python_defaults_are_the_engines_unless_the_table_says_why(entry, parameter, struct,
                                                                   field, differs):
    default = inspect.signature(getattr(morvane, entry)).parameters[parameter].default
    options = {PATH: _native.path_options, CV: _native.cv_options,
               STABILITY: _native.stability_options}[struct]()
    ours, engines = engine_value(entry, parameter, default), getattr(options, field)
    if differs is None:
        assert ours == engines, f"{entry}({parameter}={default!r}): the engine's is {engines}"
    else:
        assert ours != engines, f"{entry}({parameter}) is the engine's now: {differs} is stale"
