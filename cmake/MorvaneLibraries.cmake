# The two libraries are built alike: an OBJECT library compiled once with the
# exact-math options (linked into the shared library and into white-box
# tests), and a versioned shared library over it that exports only what its
# version script lists and carries its public headers as a file set.

# morvane_objects(<target> <sources>...): sources under src/, which white-box
# consumers include as "kernels/…", "engine/…" and "common/…".
function(morvane_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target}
    PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
           "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>")
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>)
  morvane_exact_math(${target})
endfunction()

# morvane_shared(<target> <alias> <objects target> EXPORTS <version script>
#                SOVERSION <n> HEADERS <public headers>...)
function(morvane_shared target alias objects)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "EXPORTS;SOVERSION" "HEADERS")
  add_library(${target} SHARED $<TARGET_OBJECTS:${objects}>)
  add_library(${alias} ALIAS ${target})
  target_sources(${target} PUBLIC FILE_SET HEADERS
    BASE_DIRS "${PROJECT_SOURCE_DIR}/include" FILES ${arg_HEADERS})
  # The C++ headers need C++20; C callers are not affected.
  target_compile_features(${target} INTERFACE cxx_std_20)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${arg_SOVERSION})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(exports "${PROJECT_SOURCE_DIR}/${arg_EXPORTS}")
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${exports}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
  endif()
endfunction()
