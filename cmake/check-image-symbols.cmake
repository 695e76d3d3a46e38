# velmora carries the block and DHCP traces; quistel is built without their call sites, so the
# linker must have dropped traceDHCP and traceBlock from it.
# cmake -DNM_TOOL=<nm> -DIMAGE=<elf> -DVARIANT=<velmora|quistel> -P check-image-symbols.cmake

execute_process(COMMAND ${NM_TOOL} -C ${IMAGE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${IMAGE}")
endif()
foreach(name traceDHCP traceBlock)
  string(REGEX MATCH " ${name}\\(" found "${symbols}")
  if(VARIANT STREQUAL "velmora" AND NOT found)
    message(FATAL_ERROR "velmora lacks ${name}")
  elseif(VARIANT STREQUAL "quistel" AND found)
    message(FATAL_ERROR "quistel still holds ${name}")
  endif()
endforeach()
foreach(name Reset_Handler __user_initial_stackheap main)
  string(REGEX MATCH " ${name}[\n(]" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "${IMAGE} lacks ${name}")
  endif()
endforeach()
