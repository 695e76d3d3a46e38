# The LPC2378 firmware images velmora and quistel: the portable stack of each variant, the
# application, the board's drivers and start-up code, linked with the board's own run-time
# start-up and linker script. Each image comes as .elf, .hex, .bin and .map, with a size report.

set(LPC2378_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/startup/lpc2378.ld)
set(LPC2378_IMAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/startup/lpc2300.S
  ${BOARD_SOURCES}
  ${PROJECT_SOURCE_DIR}/app/echoapp.cpp
)

# The code generation of the images, set here for every build type so that no cached or empty
# per-configuration flags decide it: ARM state for the ARM7TDMI-S, optimised for size across the
# whole image at link time (-flto: the field helpers, the start-up steps and the callbacks fold
# into their callers). The debug information goes into the .elf only, never into the flash
# image; each unit's entry in it records the options it was compiled with, which the image
# check reads back (check-image-build.cmake).
set(LPC2378_CODE_FLAGS -mcpu=arm7tdmi -marm -Os -flto -fno-tree-loop-distribute-patterns -g)
set(LPC2378_OPTIMISATION -Os)
set(LPC2378_REQUIRED_OPTIONS -mcpu=arm7tdmi -marm -flto)

# Text (code, constants, unwind index: the text column of arm-none-eabi-size) and RAM (data,
# bss, stacks) of each image as reached; a change that makes an image larger fails its build
# until the budget here is raised on purpose.
set(velmora_text_budget 15784)
set(quistel_text_budget 12200)
set(velmora_ram_budget 14824)
set(quistel_ram_budget 14824)

enable_testing()

foreach(variant IN LISTS IMAGE_VARIANTS)
  target_compile_options(stack_${variant} PRIVATE ${LPC2378_CODE_FLAGS})

  add_executable(${variant} ${LPC2378_IMAGE_SOURCES})
  set_target_properties(${variant} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${LPC2378_LINKER_SCRIPT})
  target_link_libraries(${variant} PRIVATE stack_${variant})
  target_compile_options(${variant} PRIVATE ${LPC2378_CODE_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS}>)
  # The link-time code generation places every function and variable in a section of its own
  # too, so that the linker drops what is unused and packs the variables by alignment.
  target_link_options(${variant} PRIVATE
    ${LPC2378_CODE_FLAGS}
    -ffunction-sections
    -fdata-sections
    -nostartfiles
    -Wl,--gc-sections
    -T${LPC2378_LINKER_SCRIPT}
    -Wl,-Map=$<TARGET_FILE_DIR:${variant}>/${variant}.map
    -Wl,--no-warn-rwx-segments
  )

  set(image $<TARGET_FILE_DIR:${variant}>/${variant})
  add_custom_command(TARGET ${variant} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${variant}> ${image}.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${variant}> ${image}.bin
    COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${CMAKE_SIZE} -DNM_TOOL=${CMAKE_NM} -DREADELF_TOOL=${CMAKE_READELF}
            -DIMAGE=$<TARGET_FILE:${variant}> -DMAP=${image}.map -DNAME=${variant}
            -DTEXT_BUDGET=${${variant}_text_budget} -DRAM_BUDGET=${${variant}_ram_budget}
            -P ${PROJECT_SOURCE_DIR}/cmake/image-size-report.cmake
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${variant}.hex ${CMAKE_CURRENT_BINARY_DIR}/${variant}.bin
               ${CMAKE_CURRENT_BINARY_DIR}/${variant}.map
    VERBATIM)

  # Checks on the built image: the boot loader's vector checksum and the IRQ vector, the traces
  # it carries, and the code generation every unit of it was compiled with.
  add_test(NAME artefacts.${variant}.vectors
    COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_CURRENT_BINARY_DIR}/${variant}.bin
            -DHEX=${CMAKE_CURRENT_BINARY_DIR}/${variant}.hex
            -P ${PROJECT_SOURCE_DIR}/cmake/check-image-vectors.cmake)
  add_test(NAME artefacts.${variant}.traces
    COMMAND ${CMAKE_COMMAND} -DNM_TOOL=${CMAKE_NM} -DIMAGE=${CMAKE_CURRENT_BINARY_DIR}/${variant}.elf
            -DVARIANT=${variant} -P ${PROJECT_SOURCE_DIR}/cmake/check-image-symbols.cmake)
  add_test(NAME artefacts.${variant}.build
    COMMAND ${CMAKE_COMMAND} -DREADELF_TOOL=${CMAKE_READELF} -DIMAGE=${CMAKE_CURRENT_BINARY_DIR}/${variant}.elf
            "-DREQUIRED=${LPC2378_REQUIRED_OPTIONS}" -DOPTIMISATION=${LPC2378_OPTIMISATION}
            -P ${PROJECT_SOURCE_DIR}/cmake/check-image-build.cmake)
  set_tests_properties(artefacts.${variant}.vectors artefacts.${variant}.traces artefacts.${variant}.build
                       PROPERTIES LABELS artefacts)
endforeach()

# The build check itself, on a unit compiled with and without the optimisation.
add_test(NAME artefacts.build-check
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DREADELF_TOOL=${CMAKE_READELF} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/build-check -DOPTIMISATION=${LPC2378_OPTIMISATION}
          -P ${PROJECT_SOURCE_DIR}/cmake/check-image-build-test.cmake)
set_tests_properties(artefacts.build-check PROPERTIES LABELS artefacts)

# A configuration that failed for want of the compiler, then the same preset again with it: the
# image must come out exactly as in this build.
add_test(NAME artefacts.failed-configure
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/failed-configure
          -DNINJA=${CMAKE_MAKE_PROGRAM} -DSIZE_TOOL=${CMAKE_SIZE} -DREADELF_TOOL=${CMAKE_READELF}
          -DREFERENCE=${CMAKE_CURRENT_BINARY_DIR}/quistel.elf -DOPTIMISATION=${LPC2378_OPTIMISATION}
          "-DREQUIRED=${LPC2378_REQUIRED_OPTIONS}"
          -P ${PROJECT_SOURCE_DIR}/cmake/check-failed-configure.cmake)
set_tests_properties(artefacts.failed-configure PROPERTIES LABELS artefacts TIMEOUT 600)
