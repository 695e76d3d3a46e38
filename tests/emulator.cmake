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
  emulator/test_image.cpp
  emulator/test_emuoptions.cpp
)
target_link_libraries(test_emulator PRIVATE lpc2378_emulator GTest::gtest GTest::gtest_main)
target_compile_definitions(test_emulator PRIVATE LPC2378_IMAGE_DIR="${LPC2378_IMAGE_DIR}")
gtest_discover_tests(test_emulator TEST_PREFIX "emulator." PROPERTIES LABELS unit
  DISCOVERY_TIMEOUT 30)
