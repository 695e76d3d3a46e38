# Board drivers and start-up code against the register models (emulator/models). These tests
# link the real drivers in place of the test stand-ins of tests/support, so they use their own
# executables.

foreach(variant IN LISTS IMAGE_VARIANTS)
  set(exe drivers_${variant})
  add_executable(${exe}
    test_emacdriver.cpp
    test_uart0.cpp
    test_startup.cpp
    test_board.cpp
    support/frames.cpp
    support/testbus.cpp
    ${BOARD_SOURCES}
    ${PROJECT_SOURCE_DIR}/app/echoapp.cpp
  )
  target_link_libraries(${exe} PRIVATE stack_${variant} lpc2378_testboard GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${exe} TEST_PREFIX "${variant}." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 30)
endforeach()
