# Installs the build tree into a fresh PREFIX and checks that every piece a
# consumer needs is there: headers, the library with its SONAME links, the
# CMake package and the pkg-config file.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(lib "${PREFIX}/${LIBDIR}/libmorvane.so")
foreach(file IN ITEMS
    "${PREFIX}/${INCLUDEDIR}/morvane.h"
    "${PREFIX}/${INCLUDEDIR}/morvane.hpp"
    "${lib}.${VERSION}"
    "${PREFIX}/${CMAKE_DIR}/morvane-config.cmake"
    "${PREFIX}/${CMAKE_DIR}/morvane-config-version.cmake"
    "${PREFIX}/${CMAKE_DIR}/morvane-targets.cmake"
    "${PREFIX}/${PKGCONFIG_DIR}/morvane.pc")
  if(NOT EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(FATAL_ERROR "not installed as a file: ${file}")
  endif()
endforeach()
# The links a linker (libmorvane.so) and the loader (the SONAME) look for.
foreach(link IN ITEMS "${lib}" "${lib}.${SOVERSION}")
  if(NOT IS_SYMLINK "${link}")
    message(FATAL_ERROR "not installed as a link: ${link}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}")
