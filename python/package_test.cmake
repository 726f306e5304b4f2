# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -DPYTHON=<python3> -P package_test.cmake
#
# Installs the package as a user would: pip install --no-build-isolation of
# the repository's python/ into a fresh venv that sees the system's NumPy and
# setuptools. pip builds in the source tree, so the build runs on a copy of
# the sources the package builds from, and the checkout stays clean. Then,
# from an empty directory and with no MORVANE_* variable, the test suite of
# the checkout runs against the installed package, and a small fit.

foreach(_var SOURCE_DIR WORK_DIR PYTHON)
  if(NOT ${_var})
    message(FATAL_ERROR "package_test.cmake needs -D${_var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "failed (${_status}): ${_command}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(_copy "${WORK_DIR}/source")
file(MAKE_DIRECTORY "${_copy}" "${WORK_DIR}/elsewhere")
file(COPY "${SOURCE_DIR}/CMakeLists.txt" DESTINATION "${_copy}")
foreach(_dir cmake include src)
  file(COPY "${SOURCE_DIR}/${_dir}" DESTINATION "${_copy}")
endforeach()
file(COPY "${SOURCE_DIR}/python" DESTINATION "${_copy}"
     PATTERN "build" EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN "__pycache__" EXCLUDE
     PATTERN "libmorvane*.so*" EXCLUDE)

set(_venv "${WORK_DIR}/venv")
run("${PYTHON}" -m venv --system-site-packages "${_venv}")
run("${_venv}/bin/python" -m pip install --quiet --no-build-isolation --no-index
    --no-cache-dir "${_copy}/python")

unset(ENV{MORVANE_LIBRARY})
unset(ENV{MORVANE_PATH_LIBRARY})
unset(ENV{PYTHONPATH})
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(ENV{MPLBACKEND} Agg)
file(WRITE "${WORK_DIR}/elsewhere/fit.py" [=[
import pathlib
import sys

import numpy as np

import morvane

where = pathlib.Path(morvane.__file__).resolve()
assert pathlib.Path(sys.prefix).resolve() in where.parents, f"imported from {where}"
for name in ("libmorvane.so.0", "libmorvane_path.so.1"):
    library = where.parent / name
    assert library.is_file() and not library.is_symlink(), f"{library} is not a real file"
rng = np.random.default_rng(0)
X = rng.normal(size=(60, 5))
y = X @ np.array([2.0, 0.0, -1.0, 0.0, 0.5]) + 0.1 * rng.normal(size=60)
model = morvane.LassoCV(cv=5).fit(X, y)
print(f"morvane {morvane.__version__} from {where.parent}: alpha_ = {model.alpha_:.4g}, "
      f"R^2 = {model.score(X, y):.3f}")
]=])
execute_process(COMMAND "${_venv}/bin/python" fit.py
                WORKING_DIRECTORY "${WORK_DIR}/elsewhere" RESULT_VARIABLE _fit)
execute_process(COMMAND "${_venv}/bin/python" -m pytest -q -p no:cacheprovider
                        "${SOURCE_DIR}/python/tests"
                WORKING_DIRECTORY "${WORK_DIR}/elsewhere" RESULT_VARIABLE _tests)
if(NOT _fit EQUAL 0 OR NOT _tests EQUAL 0)
  message(FATAL_ERROR "the installed package failed: fit ${_fit}, tests ${_tests}")
endif()
