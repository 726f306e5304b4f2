# Install rules: the headers, the shared libraries with their SONAME links, an
# exported CMake package (find_package(morvane) gives morvane::morvane and,
# with the path engine, morvane::path) and a pkg-config file for each library.
# Included from the top-level CMakeLists.txt when MORVANE_INSTALL is on.
include(CMakePackageConfigHelpers)

set(MORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/morvane" CACHE STRING
    "Installation directory of the CMake package, relative to the prefix")
set(MORVANE_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Installation directory of morvane.pc, relative to the prefix")

# The libraries with their header file sets.
set(_targets morvane)
if(TARGET morvane_path)
  # Exported as morvane::path, the name the build tree's alias gives it.
  set_target_properties(morvane_path PROPERTIES EXPORT_NAME path)
  list(APPEND _targets morvane_path)
endif()
install(TARGETS ${_targets} EXPORT morvane-targets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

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

# pkg-config files. The prefix is written when the files are installed, so
# `cmake --install <build> --prefix <dir>` gives a file right for <dir>. It is
# absolute, not ${pcfiledir}-relative, so that pkg-config recognises and drops
# the system directories (an explicit -I/usr/include breaks the C++ headers'
# #include_next). libdir and includedir stay under ${prefix} when relative, so
# pkg-config --define-prefix still relocates a moved installation.
foreach(_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(MORVANE_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(MORVANE_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
# Left for the install step to fill in.
set(MORVANE_PC_PREFIX "@MORVANE_INSTALL_PREFIX@")

# Writes <name>.pc for linking -l<library> and installs it with the prefix
# of the install step (DESTDIR is honoured by file(INSTALL)).
function(morvane_install_pkgconfig name library description requires)
  set(MORVANE_PC_NAME "${name}")
  set(MORVANE_PC_LIBRARY "${library}")
  set(MORVANE_PC_DESCRIPTION "${description}")
  set(MORVANE_PC_REQUIRES "${requires}")
  set(template "${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc.in")
  set(staged "${PROJECT_BINARY_DIR}/pkgconfig/install/${name}.pc")
  configure_file(cmake/morvane.pc.in "${template}" @ONLY)
  install(CODE "
    get_filename_component(MORVANE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    configure_file(\"${template}\" \"${staged}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${MORVANE_PKGCONFIG_DIR}\"
         TYPE FILE FILES \"${staged}\")")
endfunction()

morvane_install_pkgconfig(morvane morvane "${PROJECT_DESCRIPTION}" "")
if(TARGET morvane_path)
  morvane_install_pkgconfig(morvane_path morvane_path
    "Lasso paths and cross-validation on the morvane kernels" morvane)
endif()
