# Fails when PROGRAM moves a 32- or 64-byte vector to or from the stack with
# an instruction that demands alignment. Windows aligns the stack to 16
# bytes only, and GCC may spill such vectors with aligned moves (GCC bug
# 54412): the program would crash on a real Windows, though not under wine.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${PROGRAM} OUTPUT_VARIABLE code RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT code MATCHES "Disassembly of section")
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]v(movdqa|movdqa32|movdqa64|movaps|movapd)[ \t][^\n]*" aligned_moves "${code}")
set(offending "")
foreach(line IN LISTS aligned_moves)
  if(line MATCHES "%[yz]mm" AND line MATCHES "\\(%r[sb]p")
    string(APPEND offending "${line}\n")
  endif()
endforeach()
if(offending)
  message(FATAL_ERROR "aligned vector moves on the stack in ${PROGRAM}:\n${offending}")
endif()
message(STATUS "no aligned 32- or 64-byte vector move touches the stack")
