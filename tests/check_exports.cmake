# The shared library exports soft, lasso and Wlasso and nothing else.
# Run as: cmake -DNM=... -DLIB=... -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${LIB}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "Wlasso;lasso;soft")
  message(FATAL_ERROR "exported: ${names}; expected exactly soft, lasso, Wlasso")
endif()
message(STATUS "exports: ${names}")
