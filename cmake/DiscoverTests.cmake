# Registers every test of a GoogleTest executable with ctest under the name GoogleTest itself
# gives it (Suite/Instance.Test/Case, as --gtest_filter takes it), once per mode:
#
#   vorn_discover_tests(<target> MODES <prefix>=<environment> ...)
#
# runs the whole list once for each <prefix>, with <environment> (VAR=value, comma-separated)
# set. The list is read after each build, as gtest_discover_tests does, but the type and
# value comments GoogleTest prints beside typed and parameterised tests stay out of the names.
set(VORN_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DiscoverTestsList.cmake)

function(vorn_discover_tests target)
  cmake_parse_arguments(arg "" "TIMEOUT" "MODES" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  string(REPLACE ";" "|" modes "${arg_MODES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${target}>" -D "OUT=${list_file}"
      -D "MODES=${modes}" -D "TIMEOUT=${arg_TIMEOUT}" -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
      -P ${VORN_DISCOVER_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
