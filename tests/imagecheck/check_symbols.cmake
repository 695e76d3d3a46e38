# cmake -DNM=<nm> -DVELMORA=<program> -DQUISTEL=<program> -DIN_VELMORA=<names> -P check_symbols.cmake
# quistel must carry none of the velmora-only traces; velmora must carry those named in
# IN_VELMORA, which also shows that the symbol listing itself works.
set(VELMORA_ONLY traceDHCP traceBlock)

function(list_functions program out)
  execute_process(COMMAND ${NM} -C ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${program}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

list_functions(${VELMORA} velmora_symbols)
list_functions(${QUISTEL} quistel_symbols)

set(failures "")
foreach(name IN LISTS VELMORA_ONLY)
  # nm -C prints a function as "<address> T name(<arguments>)".
  set(pattern " ${name}\\(")
  if(quistel_symbols MATCHES "${pattern}")
    string(APPEND failures "quistel contains ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS IN_VELMORA)
  if(NOT velmora_symbols MATCHES " ${name}\\(")
    string(APPEND failures "velmora lacks ${name}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "quistel carries none of: ${VELMORA_ONLY}; velmora carries: ${IN_VELMORA}")
