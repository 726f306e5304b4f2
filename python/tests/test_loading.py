"""Where the libraries are looked for, what is said when they are not found
or do not belong to the package, the package's version, and the names kept
from version 0.1."""

import functools
import os
import re
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest

import morvane
from morvane import LibraryNotFoundError, _native

LIBRARIES = [pytest.param(_native.KERNELS, id="kernels"),
             pytest.param(_native.ENGINE, id="engine")]


@pytest.mark.parametrize("library", LIBRARIES)
def test_environment_variable_is_the_only_place_when_set(tmp_path, library):
    env_var, _names = library
    chosen = str(tmp_path / "lib.so")
    assert _native.candidates({env_var: chosen}, tmp_path, library) == [(f"${env_var}", chosen)]


@pytest.mark.parametrize("library", LIBRARIES)
def test_package_folder_comes_before_the_system_loader(tmp_path, library):
    _env_var, names = library
    assert _native.candidates({}, tmp_path, library) == (
        [("package folder", str(tmp_path / name)) for name in names]
        + [("system loader", name) for name in names])


def test_error_names_every_place_it_looked(tmp_path):
    places = [("package folder", str(tmp_path / "libmorvane.so.0")),
              ("system loader", "libmorvane-absent.so.0")]
    with pytest.raises(LibraryNotFoundError) as raised:
        _native.open_first(places, "MORVANE_LIBRARY")
    message = str(raised.value)
    assert all(where in message and path in message for where, path in places), message
    assert "MORVANE_LIBRARY" in message and isinstance(raised.value, ImportError)


def test_first_place_that_loads_wins(tmp_path):
    loaded = _native.kernels()._name   # wherever this run found it
    lib = _native.open_first([("package folder", str(tmp_path / "libmorvane.so")),
                              ("elsewhere", loaded)], "MORVANE_LIBRARY")
    assert _native.declare(lib, _native.KERNEL_PROTOTYPES).soft(3.0, 1.0) == 2.0


def test_engine_loads_and_reports_no_error_before_a_call():
    assert _native.engine().morvane_last_error() == b""


def test_package_version_is_the_headers():
    # In a source checkout, the loaded engine's; installed, the metadata's,
    # which the engine's must equal.
    header = (Path(__file__).resolve().parents[2] / "include" / "morvane.h").read_text()
    parts = [re.search(rf"#define MORVANE_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    assert morvane.__version__ == ".".join(parts)


def fake_engine(abi, version):
    """Stands in for a loaded engine: only its version functions."""
    functions = {"morvane_path_abi_version": lambda: abi,
                 "morvane_path_version_number": lambda: version}
    return types.SimpleNamespace(**functions)


@pytest.mark.parametrize("lib, package, words", [
    (fake_engine(0, 200), None, ["ABI version 0", "ABI version 1"]),
    (types.SimpleNamespace(), None, ["no morvane_path_abi_version", "ABI version 1"]),
    (fake_engine(1, 102), "0.2.0", ["version 0.1.2", "version 0.2.0"]),
], ids=["other-abi", "before-abi-1", "other-version"])
def test_a_stale_engine_is_refused_naming_both_versions(lib, package, words):
    with pytest.raises(LibraryNotFoundError) as raised:
        _native.check_versions(lib, "/somewhere/libmorvane_path.so.1", package)
    message = str(raised.value)
    assert "/somewhere/libmorvane_path.so.1" in message
    assert all(word in message for word in words), message


def test_the_engine_of_the_packages_version_and_abi_is_taken():
    _native.check_versions(fake_engine(1, 200), "here", "0.2.0")
    _native.check_versions(fake_engine(1, 999), "here", None)   # a source checkout


DEPRECATED = {"lasso_path": "fit_path", "cv_lasso": "cv_path", "LassoPath": "Path",
              "CvLasso": "CvPath", "soft": "kernels.soft", "lasso": "kernels.lasso",
              "wlasso": "kernels.wlasso", "SweepReport": "kernels.SweepReport"}


@pytest.mark.parametrize("old, new", DEPRECATED.items())
def test_names_of_version_0_1_warn_and_still_work(old, new):
    with pytest.warns(DeprecationWarning, match=f"morvane.{new}"):
        got = getattr(morvane, old)
    assert got is functools.reduce(getattr, new.split("."), morvane)


def test_deprecated_path_functions_fit_as_the_new_ones(rng):
    X = np.asfortranarray(rng.normal(size=(30, 4)))
    y = X[:, 0] - X[:, 2] + 0.1 * rng.normal(size=30)
    with pytest.warns(DeprecationWarning):
        old = morvane.lasso_path(X, y, n_lambdas=10)
    with pytest.warns(DeprecationWarning):
        cv = morvane.cv_lasso(X, y, n_folds=3, n_lambdas=10)
    assert np.array_equal(old.coef, morvane.fit_path(X, y, n_lambdas=10).coef)
    with pytest.warns(DeprecationWarning, match="fold_error"):
        assert cv.fold_mse is cv.fold_error


WITHOUT_OPTIONAL = """
import sys
for name in ("sklearn", "matplotlib", "tqdm", "pandas", "scipy"):
    sys.modules[name] = None          # as if not installed
import numpy as np, morvane
X = np.asfortranarray(np.random.default_rng(0).normal(size=(30, 4)))
path = morvane.fit_path(X, X[:, 0] + X[:, 1], verbose=True)
assert issubclass(morvane.ConvergenceWarning, UserWarning) and path.coef.shape[0] == 4
try:
    morvane.Lasso
except ImportError:
    pass
else:
    raise AssertionError("Lasso without scikit-learn")
"""


def test_paths_work_without_the_optional_packages():
    package = str(Path(morvane.__file__).resolve().parents[1])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
    done = subprocess.run([sys.executable, "-c", WITHOUT_OPTIONAL], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
