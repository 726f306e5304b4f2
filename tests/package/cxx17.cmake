# Compiles cxx17.cpp with -std=c++17 and checks that the compiler fails with
# morvane.hpp's own message and no other error.
#   cmake -DCXX=<compiler> -DINCLUDE_DIR=<include> -DSOURCE=<cxx17.cpp> -P cxx17.cmake
execute_process(
  COMMAND "${CXX}" -std=c++17 -fsyntax-only "-I${INCLUDE_DIR}" "${SOURCE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "morvane.hpp compiled under -std=c++17:\n${out}")
endif()
string(FIND "${out}" "morvane.hpp needs C++20 (std::span)" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the C++20 message is missing:\n${out}")
endif()
string(REGEX MATCHALL "error:" errors "${out}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${count} errors instead of the one message:\n${out}")
endif()
message(STATUS "-std=c++17 stops with: morvane.hpp needs C++20 (std::span)")
