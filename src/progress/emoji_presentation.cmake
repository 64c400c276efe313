# Writes the code point ranges with Emoji_Presentation=Yes, read from the
# Unicode emoji-data.txt, as C++ initialiser rows "{first, last},".
#   cmake -DINPUT=emoji-data.txt -DOUTPUT=emoji_presentation.inc -P emoji_presentation.cmake
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=... -DOUTPUT=... -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(pattern "^([0-9A-F]+)(\\.\\.([0-9A-F]+))? *; *Emoji_Presentation[ #]")
file(STRINGS "${INPUT}" lines REGEX "${pattern}")
if(NOT lines)
  message(FATAL_ERROR "${INPUT}: no Emoji_Presentation entries")
endif()

set(rows "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "${pattern}" _ "${line}")
  set(first "${CMAKE_MATCH_1}")
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${first}")
  endif()
  string(APPEND rows "{0x${first}, 0x${last}},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n${rows}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
