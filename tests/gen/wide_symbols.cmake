# Fails when an object of the generator's 256-bit files (*_wide.cpp) defines a weak symbol: an inline function
# or template instance with external linkage, of which the linker keeps one copy for the whole program, perhaps
# the 256-bit one, which a processor without such vectors cannot run. Run as cmake -DNM=... -DLIBRARY=... -P.
execute_process(COMMAND "${NM}" -C -A "${LIBRARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list the symbols of ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*_wide\\.cpp\\.o:[0-9a-f]* [WVu] [^\n]*" shared "${symbols}")
if(shared)
  string(REPLACE ";" "\n" shared "${shared}")
  message(FATAL_ERROR "the 256-bit files define symbols the baseline code may share:\n${shared}")
endif()
