# A test of the runtime's room order: a probe that includes HEADER, a header of the room above,
# must fail to compile against the room's own include folders (DIRS) because the header is not
# found there, and must compile once the room above (ABOVE) is visible too, so the failure is
# the reach upwards and nothing else. Run with cmake -P; lists are separated by '|'.
foreach(var COMPILER DIRS ABOVE HEADER WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RoomProbe: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" dirs "${DIRS}")
string(REPLACE "|" ";" above "${ABOVE}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp "#include \"${HEADER}\"\n")

function(probe result output)
  set(flags -std=c++20 -fsyntax-only)
  foreach(dir ${ARGN})
    list(APPEND flags -I${dir})
  endforeach()
  execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/probe.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

probe(rc out ${dirs})
if(rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled against the room's folders alone: the room sees above it")
endif()
string(FIND "${out}" "${HEADER}" named)
if(named EQUAL -1 OR NOT out MATCHES "No such file|not found")
  message(FATAL_ERROR "the probe failed for another reason than a missing ${HEADER}:\n${out}")
endif()
probe(rc out ${dirs} ${above})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe fails even with the room above visible:\n${out}")
endif()
message(STATUS "${HEADER}: not reachable from the room, reachable from above")
