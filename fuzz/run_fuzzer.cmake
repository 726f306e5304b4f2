# Runs the fuzzer for a bounded time on a fresh copy of the committed seeds,
# so the run never writes into the source tree. One input may take up to a
# minute: a family's fit that diverges runs to its sweep cap, with its
# cross-validations, under the sanitizers on a loaded machine.
# Run as: cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run_fuzzer.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=60 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${WORK}/" "${WORK}/corpus"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer failed (${rc}); the failing input is in ${WORK}")
endif()
