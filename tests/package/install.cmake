# Installs the build tree into a fresh PREFIX and checks that every piece a
# consumer needs is there: headers, the libraries with their SONAME links, the
# CMake package and the pkg-config files. The path engine's pieces are
# expected when the build tree has the engine.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(libraries morvane)
set(files
    "${PREFIX}/${INCLUDEDIR}/morvane.h"
    "${PREFIX}/${INCLUDEDIR}/morvane.hpp"
    "${PREFIX}/${INCLUDEDIR}/morvane_sweep.hpp"
    "${PREFIX}/${CMAKE_DIR}/morvane-config.cmake"
    "${PREFIX}/${CMAKE_DIR}/morvane-config-version.cmake"
    "${PREFIX}/${CMAKE_DIR}/morvane-targets.cmake"
    "${PREFIX}/${PKGCONFIG_DIR}/morvane.pc")
if(EXISTS "${BUILD_DIR}/libmorvane_path.so.${VERSION}")
  list(APPEND libraries morvane_path)
  list(APPEND files
    "${PREFIX}/${INCLUDEDIR}/morvane_path.h"
    "${PREFIX}/${INCLUDEDIR}/morvane_path.hpp"
    "${PREFIX}/${PKGCONFIG_DIR}/morvane_path.pc")
endif()

set(morvane_soversion ${SOVERSION})
set(morvane_path_soversion ${PATH_SOVERSION})
foreach(library IN LISTS libraries)
  set(lib "${PREFIX}/${LIBDIR}/lib${library}.so")
  list(APPEND files "${lib}.${VERSION}")
  # The links a linker (libNAME.so) and the loader (the SONAME) look for.
  foreach(link IN ITEMS "${lib}" "${lib}.${${library}_soversion}")
    if(NOT IS_SYMLINK "${link}")
      message(FATAL_ERROR "not installed as a link: ${link}")
    endif()
  endforeach()
endforeach()
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(FATAL_ERROR "not installed as a file: ${file}")
  endif()
endforeach()

# The pkg-config files name PREFIX itself, so no --define-prefix is needed.
foreach(library IN LISTS libraries)
  file(STRINGS "${PREFIX}/${PKGCONFIG_DIR}/${library}.pc" prefix_line REGEX "^prefix=")
  if(NOT prefix_line STREQUAL "prefix=${PREFIX}")
    message(FATAL_ERROR "${library}.pc has ${prefix_line}, not prefix=${PREFIX}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}")
