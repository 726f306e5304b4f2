"""Where the library is looked for, and what is said when it is not found."""

import os
import re
from pathlib import Path

import pytest

from morvane import LibraryNotFoundError, _library


def test_environment_variable_is_the_only_place_when_set(tmp_path):
    chosen = str(tmp_path / "libmorvane.so")
    assert _library.candidates({"MORVANE_LIBRARY": chosen}, tmp_path) == [
        ("$MORVANE_LIBRARY", chosen)]


def test_package_folder_comes_before_the_system_loader(tmp_path):
    assert _library.candidates({}, tmp_path) == [
        ("package folder", str(tmp_path / "libmorvane.so.0")),
        ("package folder", str(tmp_path / "libmorvane.so")),
        ("system loader", "libmorvane.so.0"),
        ("system loader", "libmorvane.so")]


def test_error_names_every_place_it_looked(tmp_path):
    places = [("package folder", str(tmp_path / "libmorvane.so.0")),
              ("system loader", "libmorvane-absent.so.0")]
    with pytest.raises(LibraryNotFoundError) as raised:
        _library.open_first(places)
    message = str(raised.value)
    assert all(where in message and path in message for where, path in places), message
    assert "MORVANE_LIBRARY" in message and isinstance(raised.value, ImportError)


def test_first_place_that_loads_wins(tmp_path):
    built = os.environ["MORVANE_LIBRARY"]
    lib = _library.open_first([("package folder", str(tmp_path / "libmorvane.so")),
                               ("$MORVANE_LIBRARY", built)])
    assert _library.declare(lib).soft(3.0, 1.0) == 2.0


def test_package_version_is_the_headers():
    root = Path(__file__).resolve().parents[2]
    header = (root / "include" / "morvane.h").read_text()
    parts = [re.search(rf"#define MORVANE_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    pyproject = (root / "python" / "pyproject.toml").read_text()
    assert re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1) == ".".join(parts)
