# The chip's boot loader and the images: the ISP engine, the image forms, the flash file and the
# address tool, and Debian's lpc21isp programming the engine over a pseudo-terminal.
if(NOT TARGET lpc2378_images)
  return()
endif()

set(LPC2378_IMAGE_DIR ${PROJECT_SOURCE_DIR}/build/lpc2378 CACHE PATH "Folder of velmora.elf and quistel.elf")

add_executable(test_isp
  isp/test_ispengine.cpp
  isp/test_imagefile.cpp
  isp/test_imagetool.cpp
)
target_link_libraries(test_isp PRIVATE lpc2378_images GTest::gtest GTest::gtest_main)
target_compile_definitions(test_isp PRIVATE LPC2378_IMAGE_DIR="${LPC2378_IMAGE_DIR}")
gtest_discover_tests(test_isp TEST_PREFIX "isp." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 30)

add_executable(isp-pty isp/isppty.cpp)
target_link_libraries(isp-pty PRIVATE lpc2378_images)

# Debian's lpc21isp, as users run it against a board, against the engine on a pseudo-terminal.
add_test(NAME e2e.isp.lpc21isp
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/isp/lpc21isp_e2e.sh $<TARGET_FILE:isp-pty> ${LPC2378_IMAGE_DIR})
set_tests_properties(e2e.isp.lpc21isp PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 600)

# The emulated board programmed through its boot loader over UART0 on a pseudo-terminal, then
# leasing and echoing on a lab network; and a line of four boards through scripts/line.sh.
if(TARGET lpc2378-emu)
  e2e_lab_test(e2e.isp.board TIMEOUT 600
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/board_isp_e2e.sh $<TARGET_FILE:lpc2378-emu> ${LPC2378_IMAGE_DIR})
  e2e_lab_test(e2e.isp.line4 TIMEOUT 600
    COMMAND env EMULATOR=$<TARGET_FILE:lpc2378-emu> IMAGE_TOOL=$<TARGET_FILE:lpc2378-image>
      LPC2378_IMAGE_DIR=${LPC2378_IMAGE_DIR} bash ${PROJECT_SOURCE_DIR}/scripts/line.sh 4)
endif()
