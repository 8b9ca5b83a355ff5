# A built program (NAME) answers --version and --help (whose text matches HELP) and refuses
# unknown options.
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^${NAME} [0-9]")
  message(FATAL_ERROR "--version: ${rc} ${out}")
endif()
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${HELP}")
  message(FATAL_ERROR "--help: ${rc} ${out}")
endif()
execute_process(COMMAND ${PROGRAM} --no-such-option RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "an unknown option was accepted")
endif()
