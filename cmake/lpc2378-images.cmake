# The LPC2378 firmware images velmora and quistel: the portable stack of each variant, the
# application, the board's drivers and start-up code, linked with the board's own run-time
# start-up and linker script. Each image comes as .elf, .hex, .bin and .map, with a size report.

set(LPC2378_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/startup/lpc2378.ld)
set(LPC2378_IMAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/startup/lpc2300.S
  ${BOARD_SOURCES}
  ${PROJECT_SOURCE_DIR}/app/echoapp.cpp
)

enable_testing()

foreach(variant IN LISTS IMAGE_VARIANTS)
  add_executable(${variant} ${LPC2378_IMAGE_SOURCES})
  set_target_properties(${variant} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${LPC2378_LINKER_SCRIPT})
  target_link_libraries(${variant} PRIVATE stack_${variant})
  target_compile_options(${variant} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS}>)
  target_link_options(${variant} PRIVATE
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
    COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${CMAKE_SIZE} -DIMAGE=$<TARGET_FILE:${variant}> -DNAME=${variant}
            -P ${PROJECT_SOURCE_DIR}/cmake/image-size-report.cmake
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${variant}.hex ${CMAKE_CURRENT_BINARY_DIR}/${variant}.bin
               ${CMAKE_CURRENT_BINARY_DIR}/${variant}.map
    VERBATIM)

  # Checks on the built image: the boot loader's vector checksum and the IRQ vector.
  add_test(NAME artefacts.${variant}.vectors
    COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_CURRENT_BINARY_DIR}/${variant}.bin
            -DHEX=${CMAKE_CURRENT_BINARY_DIR}/${variant}.hex
            -P ${PROJECT_SOURCE_DIR}/cmake/check-image-vectors.cmake)
  add_test(NAME artefacts.${variant}.traces
    COMMAND ${CMAKE_COMMAND} -DNM_TOOL=${CMAKE_NM} -DIMAGE=${CMAKE_CURRENT_BINARY_DIR}/${variant}.elf
            -DVARIANT=${variant} -P ${PROJECT_SOURCE_DIR}/cmake/check-image-symbols.cmake)
  set_tests_properties(artefacts.${variant}.vectors artefacts.${variant}.traces PROPERTIES LABELS artefacts)
endforeach()
