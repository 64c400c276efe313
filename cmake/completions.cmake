# Writes the shell completion scripts with the program itself, so that they
# always match its commands. Called with -DPROGRAM=... -DDIR=..., and
# -DEMULATOR=... for a cross build's program.
file(MAKE_DIRECTORY "${DIR}")
foreach(entry IN ITEMS "bash:vxstore" "zsh:_vxstore" "fish:vxstore.fish")
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 shell)
  list(GET pair 1 file)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" completion ${shell}
    OUTPUT_FILE "${DIR}/${file}.tmp"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} completion ${shell} failed: ${status}")
  endif()
  file(RENAME "${DIR}/${file}.tmp" "${DIR}/${file}")
endforeach()
