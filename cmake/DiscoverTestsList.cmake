# Script half of vorn_discover_tests: lists the tests of EXE and writes their add_test calls
# to OUT, once per mode of MODES (prefix=VAR=value,..., modes separated by '|').
execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT ${TIMEOUT} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${rc}):\n${listing}${errors}")
endif()

# GoogleTest names hold letters, digits, '_' and '/'; only the comments dropped below may
# hold list or bracket characters, which would split or join the lines.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names)
set(suite)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +([^ ]+)$" AND suite)
    list(APPEND names "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

string(REPLACE "|" ";" modes "${MODES}")
set(script "")
foreach(mode IN LISTS modes)
  string(FIND "${mode}" "=" eq)
  string(SUBSTRING "${mode}" 0 ${eq} prefix)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${mode}" ${eq} -1 environment)
  string(REPLACE "," ";" environment "${environment}")
  foreach(name IN LISTS names)
    set(test "${prefix}${name}")
    string(APPEND script "add_test([==[${test}]==] [==[${EXE}]==] [==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ENVIRONMENT [==[${environment}]==])\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${script}")
