# The board emulator: its own parts (models, core, image, command line, GDB server), both images
# booting on it, and both images in the end-to-end suite on the emulated board.
if(NOT TARGET lpc2378-emu)
  return()
endif()

# Where the images of the lpc2378 preset are; the tests that need them report as skipped when
# that preset has not been built.
set(LPC2378_IMAGE_DIR ${PROJECT_SOURCE_DIR}/build/lpc2378 CACHE PATH "Folder of velmora.elf and quistel.elf")

add_executable(test_emulator
  emulator/test_models.cpp
  emulator/test_machine.cpp
  emulator/test_exceptions.cpp
  emulator/test_cycles.cpp
  emulator/test_image.cpp
  emulator/test_emuoptions.cpp
  emulator/test_hostileimages.cpp
  emulator/test_profile.cpp
  emulator/test_gpio.cpp
  emulator/test_vectormap.cpp
  emulator/test_record.cpp
  emulator/test_wirelatency.cpp
  emulator/test_bootpath.cpp
)
target_link_libraries(test_emulator PRIVATE lpc2378_emulator GTest::gtest GTest::gtest_main)
target_compile_definitions(test_emulator PRIVATE LPC2378_IMAGE_DIR="${LPC2378_IMAGE_DIR}"
  LPC2378_EMU="$<TARGET_FILE:lpc2378-emu>")
add_dependencies(test_emulator lpc2378-emu)
gtest_discover_tests(test_emulator TEST_PREFIX "emulator." PROPERTIES LABELS unit
  DISCOVERY_TIMEOUT 30)

add_test(NAME emulator.gdb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/emulator/gdb_session.sh $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR}/velmora.elf)
set_tests_properties(emulator.gdb PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 120)

# A profile of quistel idling, as callgrind_annotate shows it.
add_test(NAME emulator.profile
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/emulator/profile_annotate.sh $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR}/quistel.elf)
set_tests_properties(emulator.profile PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 120)

# Hostile and unlucky debuggers over the socket, against a small image the script makes itself.
find_program(EMULATOR_PYTHON python3)
if(EMULATOR_PYTHON)
  foreach(Case answers signals unread next flood)
    add_test(NAME emulator.gdb.${Case}
      COMMAND ${EMULATOR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/emulator/gdb_abuse.py $<TARGET_FILE:lpc2378-emu> ${Case})
    set_tests_properties(emulator.gdb.${Case} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endif()

# Both images in the end-to-end suite of the host programs, on the emulated board. velmora traces
# every frame in hexadecimal: at 9600 baud that holds its main loop for seconds a frame (on the
# chip as here), longer than the suite's timings allow, so its console runs at once.
e2e_lab_test(e2e.emulator.velmora.device TIMEOUT 480
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/emu_device_e2e.sh $<TARGET_FILE:lpc2378-emu>
          ${LPC2378_IMAGE_DIR}/velmora.elf velmora --fast-console)
e2e_lab_test(e2e.emulator.quistel.device TIMEOUT 480
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/emu_device_e2e.sh $<TARGET_FILE:lpc2378-emu>
          ${LPC2378_IMAGE_DIR}/quistel.elf quistel)

# The console, the capture and the stop signals of the emulator, with the board offline: a
# console reader that stops or goes away, a capture that cannot be written, a closed standard
# output, SIGHUP.
add_test(NAME emulator.outputs
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/emulator/outputs.py $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR}/velmora.elf)
set_tests_properties(emulator.outputs PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 180)

# Record and replay with the board offline: a run and a debugger's session replayed byte for byte,
# records refused, --realtime.
add_test(NAME emulator.replay
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/emulator/replay.py $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR}/velmora.elf)
set_tests_properties(emulator.replay PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 120)

# The same outputs on the emulated board, velmora's traces at once as in its end-to-end suite.
e2e_lab_test(e2e.emulator.velmora.outputs TIMEOUT 240
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/outputs_e2e.sh velmora $<TARGET_FILE:lpc2378-emu>
          ${LPC2378_IMAGE_DIR}/velmora.elf --fast-console)

# velmora on the host port and on the emulated board: the same exchange gives the same console
# bytes and the same frames, what differs between two runs by nature masked.
if(TARGET velmora)
  e2e_lab_test(e2e.velmora.host-board TIMEOUT 300
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/host_board_e2e.sh $<TARGET_FILE:velmora>
            $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR}/velmora.elf)
endif()

# The ARM images' line coverage over these runs: each run of the emulated board leaves its profile
# in a folder of the build (LPC2378_EMU_PROFILE_DIR), emptied before the first of them; after the
# last, the profiles are merged into lines with code that ran, per source folder, per image and for
# both.
option(E2E_ARM_COVERAGE "the end-to-end runs of the emulated board report the images' line coverage" ON)
if(EMULATOR_PYTHON)
  add_test(NAME emulator.coverage-merge COMMAND ${EMULATOR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/arm_coverage_test.py)
  set_tests_properties(emulator.coverage-merge PROPERTIES LABELS unit TIMEOUT 60)
endif()
if(E2E_ARM_COVERAGE AND EMULATOR_PYTHON)
  set(ARM_COVERAGE_DIR ${CMAKE_BINARY_DIR}/arm-coverage)
  add_test(NAME e2e.emulator.coverage.clear
    COMMAND ${EMULATOR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/arm_coverage.py clear ${ARM_COVERAGE_DIR})
  set_tests_properties(e2e.emulator.coverage.clear PROPERTIES LABELS e2e FIXTURES_SETUP arm_coverage)
  add_test(NAME e2e.emulator.coverage
    COMMAND ${EMULATOR_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/arm_coverage.py report ${ARM_COVERAGE_DIR}
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(e2e.emulator.coverage PROPERTIES LABELS e2e FIXTURES_CLEANUP arm_coverage
    SKIP_RETURN_CODE 77)
  foreach(run e2e.emulator.velmora.device e2e.emulator.quistel.device e2e.emulator.velmora.outputs
              e2e.velmora.host-board)
    if(TEST ${run})
      set_property(TEST ${run} APPEND PROPERTY ENVIRONMENT LPC2378_EMU_PROFILE_DIR=${ARM_COVERAGE_DIR})
      set_property(TEST ${run} APPEND PROPERTY FIXTURES_REQUIRED arm_coverage)
    endif()
  endforeach()
endif()
# A run of each image against the lab's dnsmasq recorded and replayed twice: the same console and
# capture byte for byte; runs altered on purpose say where they leave the record. quistel's
# console at its baud rate paces its main loop, so a console at once (--fast-console) changes its
# course; velmora, already with it, has no board option left that does.
e2e_lab_test(e2e.emulator.velmora.replay TIMEOUT 180
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/emu_replay_e2e.sh $<TARGET_FILE:lpc2378-emu>
          ${LPC2378_IMAGE_DIR}/velmora.elf - --fast-console)
e2e_lab_test(e2e.emulator.quistel.replay TIMEOUT 180
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/emu_replay_e2e.sh $<TARGET_FILE:lpc2378-emu>
          ${LPC2378_IMAGE_DIR}/quistel.elf --fast-console)

# Images of our own made by the test tree: two tasks switched through SWI on a Timer0 tick.
include(${CMAKE_CURRENT_LIST_DIR}/emulator/images/images.cmake)
