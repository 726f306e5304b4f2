# Install rules: the headers, the shared library with its SONAME links, an
# exported CMake package (find_package(morvane) gives morvane::morvane) and a
# pkg-config file. Included from the top-level CMakeLists.txt when
# MORVANE_INSTALL is on.
include(CMakePackageConfigHelpers)

set(MORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/morvane" CACHE STRING
    "Installation directory of the CMake package, relative to the prefix")
set(MORVANE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Installation directory of morvane.pc, relative to the prefix")

install(TARGETS morvane EXPORT morvane-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES include/morvane.h include/morvane.hpp
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT morvane-targets
  NAMESPACE morvane::
  FILE morvane-targets.cmake
  DESTINATION "${MORVANE_CMAKE_DIR}")
configure_package_config_file(cmake/morvane-config.cmake.in
  "${PROJECT_BINARY_DIR}/morvane-config.cmake"
  INSTALL_DESTINATION "${MORVANE_CMAKE_DIR}")
# 0.x releases keep the ABI within a major version, as the SOVERSION says.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/morvane-config-version.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/morvane-config.cmake"
  "${PROJECT_BINARY_DIR}/morvane-config-version.cmake"
  DESTINATION "${MORVANE_CMAKE_DIR}")

# pkg-config wants absolute directories; keep relative ones under ${prefix}
# so that pkg-config --define-prefix can relocate the file.
foreach(_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(MORVANE_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(MORVANE_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(cmake/morvane.pc.in "${PROJECT_BINARY_DIR}/morvane.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/morvane.pc" DESTINATION "${MORVANE_PKGCONFIG_DIR}")
