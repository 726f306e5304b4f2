"""Builds the package with the repository's native libraries inside it.

The build step configures the repository (the parent of this folder) with
CMake, builds libmorvane and libmorvane_path, and copies them, as real files,
into the package folder. The version is the one in include/morvane.h.
"""

import os
import re
import shutil
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
LIBRARIES = {"morvane": "libmorvane.so.0", "morvane_path": "libmorvane_path.so.1"}
CMAKE_OPTIONS = ["-DMORVANE_TESTS=OFF", "-DMORVANE_EXAMPLES=OFF", "-DMORVANE_INSTALL=OFF",
                 "-DMORVANE_PYTHON=OFF", "-DMORVANE_R=OFF", "-DCMAKE_BUILD_TYPE=Release",
                 # libmorvane_path finds libmorvane beside itself ($ORIGIN), in the
                 # package folder, rather than in the build tree.
                 "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON"]


def header_version() -> str:
    path = REPOSITORY / "include" / "morvane.h"
    if not path.is_file():
        raise RuntimeError(f"{path} not found: the package builds from the repository's "
                           f"sources, so install it from a checkout (pip install ./python)")
    header = path.read_text()
    parts = [re.search(rf"^#define MORVANE_VERSION_{part} (\d+)", header, re.M)
             for part in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise RuntimeError(f"no MORVANE_VERSION_* lines in {REPOSITORY / 'include/morvane.h'}")
    return ".".join(part.group(1) for part in parts)


class BuildWithLibraries(build_py):
    """build_py, plus the CMake build of the native libraries into the package."""

    def run(self):
        super().run()
        if shutil.which("cmake") is None:
            raise RuntimeError("building morvane needs CMake (apt-get install cmake ninja-build)")
        build_dir = Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        self.spawn(["cmake", "-S", str(REPOSITORY), "-B", str(build_dir), *CMAKE_OPTIONS])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        self.spawn(["cmake", "--build", str(build_dir), "--parallel", jobs,
                    "--target", *LIBRARIES])
        package_dir = Path(self.build_lib) / "morvane"
        for target, soname in LIBRARIES.items():
            built = build_dir / soname
            # copyfile follows the soname link: the wheel holds the real file.
            shutil.copyfile(built.resolve(), package_dir / soname)
            os.chmod(package_dir / soname, 0o755)


class NativeDistribution(Distribution):
    """Marks the wheel as platform-specific: it carries shared libraries."""

    def has_ext_modules(self):
        return True


setup(version=header_version(), cmdclass={"build_py": BuildWithLibraries},
      distclass=NativeDistribution)
