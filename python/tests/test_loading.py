"""Where the libraries are looked for, what is said when they are not found,
and the package's version."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import morvane
from morvane import LibraryNotFoundError, _library

LIBRARIES = [pytest.param(_library.KERNELS, id="kernels"),
             pytest.param(_library.ENGINE, id="engine")]


@pytest.mark.parametrize("library", LIBRARIES)
def test_environment_variable_is_the_only_place_when_set(tmp_path, library):
    env_var, _names = library
    chosen = str(tmp_path / "lib.so")
    assert _library.candidates({env_var: chosen}, tmp_path, library) == [(f"${env_var}", chosen)]


@pytest.mark.parametrize("library", LIBRARIES)
def test_package_folder_comes_before_the_system_loader(tmp_path, library):
    _env_var, names = library
    assert _library.candidates({}, tmp_path, library) == (
        [("package folder", str(tmp_path / name)) for name in names]
        + [("system loader", name) for name in names])


def test_error_names_every_place_it_looked(tmp_path):
    places = [("package folder", str(tmp_path / "libmorvane.so.0")),
              ("system loader", "libmorvane-absent.so.0")]
    with pytest.raises(LibraryNotFoundError) as raised:
        _library.open_first(places, "MORVANE_LIBRARY")
    message = str(raised.value)
    assert all(where in message and path in message for where, path in places), message
    assert "MORVANE_LIBRARY" in message and isinstance(raised.value, ImportError)


def test_first_place_that_loads_wins(tmp_path):
    loaded = _library.kernels()._name   # wherever this run found it
    lib = _library.open_first([("package folder", str(tmp_path / "libmorvane.so")),
                               ("elsewhere", loaded)])
    assert _library.declare(lib).soft(3.0, 1.0) == 2.0


def test_engine_loads_and_reports_no_error_before_a_call():
    assert _library.engine().morvane_last_error() == b""


def test_package_version_is_the_headers():
    header = (Path(__file__).resolve().parents[2] / "include" / "morvane.h").read_text()
    parts = [re.search(rf"#define MORVANE_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    assert morvane.__version__ == ".".join(parts)


WITHOUT_OPTIONAL = """
import sys
for name in ("sklearn", "matplotlib", "tqdm", "pandas", "scipy"):
    sys.modules[name] = None          # as if not installed
import numpy as np, morvane
X = np.asfortranarray(np.random.default_rng(0).normal(size=(30, 4)))
path = morvane.lasso_path(X, X[:, 0] + X[:, 1], verbose=True)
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
