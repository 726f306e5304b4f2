# Runs the fuzzer for a bounded time on a fresh copy of the committed seeds,
# so the run never writes into the source tree. One input may take up to a
# minute: a family's fit that diverges runs to its sweep cap, with its
# cross-validations, under the sanitizers on a loaded machine.
# SEED fixes the fuzzer's draws, so that a run is reproducible (0: a new
# seed each run, for a campaign). On a failure the message holds the
# fuzzer's report and the failing input in hex, so that a log alone
# reproduces it.
# Run as: cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -DSEED=... -P run_fuzzer.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -seed=${SEED} -max_total_time=${SECONDS} -timeout=60 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${WORK}/" "${WORK}/corpus"
  RESULT_VARIABLE rc
  ERROR_VARIABLE log)
file(WRITE "${WORK}/fuzzer.log" "${log}")
if(rc EQUAL 0)
  string(FIND "${log}" "stat::" stats)
  string(SUBSTRING "${log}" ${stats} -1 stats)
  message("${stats}")
  return()
endif()

# The report starts at the sanitizer's or libFuzzer's first complaint, or
# is the log's end when there is none.
string(REGEX MATCH "(ALARM:|==[0-9]+==|[^\n]*runtime error:|[^\n]*ERROR: libFuzzer)" start "${log}")
string(LENGTH "${log}" length)
if(start STREQUAL "" AND length GREATER 6000)
  math(EXPR at "${length} - 6000")
elseif(start STREQUAL "")
  set(at 0)
else()
  string(FIND "${log}" "${start}" at)
endif()
string(SUBSTRING "${log}" ${at} 6000 report)
file(GLOB artifacts "${WORK}/crash-*" "${WORK}/timeout-*" "${WORK}/oom-*" "${WORK}/leak-*"
     "${WORK}/slow-unit-*")
set(input "")
foreach(artifact IN LISTS artifacts)
  file(READ "${artifact}" bytes HEX)
  string(APPEND input "\n${artifact} (hex; xxd -r -p turns it back into the file):\n${bytes}")
endforeach()
message(FATAL_ERROR "fuzzer failed (${rc}), seed ${SEED}; its report:\n${report}\n"
                    "the failing input:${input}\nthe whole log is ${WORK}/fuzzer.log")
