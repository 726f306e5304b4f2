# The two libraries are built alike: an OBJECT library compiled once with the
# exact-math options (linked into the shared library and into white-box
# tests), and a versioned shared library over it that exports only what its
# version script lists.

# morvane_objects(<target> <internal include dir> <sources>...)
function(morvane_objects target internal_include)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target}
    PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    INTERFACE "$<BUILD_INTERFACE:${internal_include}>")
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)
  morvane_exact_math(${target})
endfunction()

# morvane_shared(<target> <alias> <objects target> <version script>)
function(morvane_shared target alias objects exports)
  add_library(${target} SHARED $<TARGET_OBJECTS:${objects}>)
  add_library(${alias} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${exports}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
  endif()
endfunction()
