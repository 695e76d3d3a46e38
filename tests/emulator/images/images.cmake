# Test images of our own for the emulated board, assembled with the project's ARM toolchain
# (found here, since the emulator's tests build in the host presets): the two-task image with its
# tasks in ARM and in Thumb code. Without the toolchain their tests report as skipped.
find_program(ARM_IMAGE_GCC arm-none-eabi-gcc)
set(ImageSources ${CMAKE_CURRENT_LIST_DIR})
set(ImageDir ${CMAKE_CURRENT_BINARY_DIR}/emulator-images)

foreach(Variant arm thumb)
  set(Image "")
  if(ARM_IMAGE_GCC)
    set(Image ${ImageDir}/twotask-${Variant}.elf)
    set(Defines "")
    if(Variant STREQUAL "thumb")
      set(Defines -DTASKS_THUMB)
    endif()
    add_custom_command(OUTPUT ${Image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ImageDir}
      COMMAND ${ARM_IMAGE_GCC} -mcpu=arm7tdmi ${Defines} -nostdlib -nostartfiles
              -Wa,--fatal-warnings -Wl,--fatal-warnings -T ${ImageSources}/twotask.ld
              -o ${Image} ${ImageSources}/twotask.S
      DEPENDS ${ImageSources}/twotask.S ${ImageSources}/twotask.ld
      COMMENT "Assembling the two-task test image (${Variant} tasks)"
      VERBATIM)
    add_custom_target(emulator_image_twotask_${Variant} ALL DEPENDS ${Image})
  endif()
  if(EMULATOR_PYTHON)
    add_test(NAME emulator.twotask.${Variant}
      COMMAND ${EMULATOR_PYTHON} ${ImageSources}/twotask_trace.py $<TARGET_FILE:lpc2378-emu> "${Image}" ${Variant})
    set_tests_properties(emulator.twotask.${Variant} PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 60)
  endif()
endforeach()
