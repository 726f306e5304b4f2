"""The package's version: the installed metadata's, else include/morvane.h's."""

import re
from importlib import metadata
from pathlib import Path


def _from_header() -> str:
    # A source checkout (in-tree tests): the one version of the repository.
    header = Path(__file__).resolve().parents[2] / "include" / "morvane.h"
    text = header.read_text()
    return ".".join(re.search(rf"#define MORVANE_VERSION_{part} (\d+)", text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


try:
    __version__ = metadata.version("morvane")
except metadata.PackageNotFoundError:
    __version__ = _from_header()
