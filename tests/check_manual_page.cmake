# Fails when groff warns about anything in the manual page, typeset or on a
# terminal.
cmake_minimum_required(VERSION 3.20)
foreach(device ps utf8)
  execute_process(COMMAND ${GROFF} -man -t -ww -z -T${device} ${PAGE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT "${output}${warnings}" STREQUAL "")
    message(FATAL_ERROR "groff -T${device} on ${PAGE}:\n${output}${warnings}")
  endif()
endforeach()
message(STATUS "groff has nothing to say about ${PAGE}")
