# morvane_host_missing(<test> <reason>): a host's tests cannot run on this
# machine. In CI (CI set true in the environment) that stops the configure
# step, so a missing package never passes unnoticed; elsewhere the test is
# registered and reported by CTest as skipped, with the reason.
function(morvane_host_missing name reason)
  if("$ENV{CI}")
    message(FATAL_ERROR "${name} cannot run: ${reason}")
  endif()
  message(WARNING "${name} skipped: ${reason}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:")
endfunction()
