# Size report of one firmware image, from the section sizes of its ELF file; fails when the image
# does not fit the LPC2378 (504 KiB of flash for the program, 32 KiB RAM, 16 KiB Ethernet RAM).
# cmake -DSIZE_TOOL=<size> -DIMAGE=<elf> -DNAME=<image> -P image-size-report.cmake

execute_process(COMMAND ${SIZE_TOOL} -A ${IMAGE} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the sections of ${IMAGE}")
endif()

foreach(section text ARM.exidx data bss stack ethram)
  set(size_${section} 0)
endforeach()
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\.([A-Za-z.]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
    set(size_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()

math(EXPR flash "${size_text} + ${size_ARM.exidx} + ${size_data}")
math(EXPR ram "${size_data} + ${size_bss} + ${size_stack}")
set(flash_limit 516096)
set(ram_limit 32768)
set(ethram_limit 16384)

message(STATUS "${NAME}: flash ${flash} of ${flash_limit} bytes (code and constants ${size_text}, "
               "unwind index ${size_ARM.exidx}, initial data ${size_data})")
message(STATUS "${NAME}: RAM ${ram} of ${ram_limit} bytes (data ${size_data}, bss ${size_bss}, "
               "stacks ${size_stack})")
message(STATUS "${NAME}: Ethernet RAM ${size_ethram} of ${ethram_limit} bytes")

if(flash GREATER flash_limit OR ram GREATER ram_limit OR size_ethram GREATER ethram_limit)
  message(FATAL_ERROR "${NAME} does not fit the LPC2378")
endif()
