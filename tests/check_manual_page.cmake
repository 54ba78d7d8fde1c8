# Fails when groff warns about anything in the manual page, typeset or on a
# terminal, or when a line of it ends in a full stop that does not end the
# sentence.
cmake_minimum_required(VERSION 3.20)
foreach(device ps utf8)
  execute_process(COMMAND ${GROFF} -man -t -ww -z -T${device} ${PAGE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT "${output}${warnings}" STREQUAL "")
    message(FATAL_ERROR "groff -T${device} on ${PAGE}:\n${output}${warnings}")
  endif()
endforeach()

# groff takes a line that ends in . ? or ! as the end of a sentence and
# puts a wider space after it, so `.B dog.` followed by "becomes" reads
# "dog.  becomes". Such a line followed by one that goes on in lower case
# needs a \& after its full stop. Tables and examples are not filled.
file(READ ${PAGE} page)
# Semicolons and brackets would upset CMake's lists; neither matters here.
string(REGEX REPLACE "[][;]" "_" page "${page}")
string(REPLACE "\n" ";" lines "${page}")
set(filled_text_before "")
set(number 0)
set(unfilled OFF)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^\\.(TS|EX|nf)")
    set(unfilled ON)
  elseif(line MATCHES "^\\.(TE|EE|fi)")
    set(unfilled OFF)
  endif()
  # The words that a line puts into the filled text: all of a text line,
  # the arguments of a font macro, nothing of any other request.
  set(text "")
  if(NOT unfilled)
    if(line MATCHES "^\\.(B|I|BR|RB|BI|IB|IR|RI|SM|SB)[ \t]+(.*)$")
      set(text "${CMAKE_MATCH_2}")
    elseif(NOT line MATCHES "^[.']")
      set(text "${line}")
    endif()
  endif()
  if(text MATCHES "^\"?[a-z]" AND filled_text_before MATCHES "[.?!][\"')*]*$")
    math(EXPR previous "${number} - 1")
    message(FATAL_ERROR "${PAGE}:${previous}: a sentence seems to end here, but line ${number} goes on with it")
  endif()
  set(filled_text_before "${text}")
endforeach()
message(STATUS "groff has nothing to say about ${PAGE}")
