# What the host programs and the board emulator share outside the firmware (port/hostlib): the
# console writer and the capture file, on real pipes and files.
add_executable(test_hostlib ${CMAKE_CURRENT_SOURCE_DIR}/hostlib/test_outputs.cpp)
target_link_libraries(test_hostlib PRIVATE hostlib ${HOST_PCAP_LIBRARY} GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_hostlib TEST_PREFIX "hostlib." PROPERTIES LABELS unit TIMEOUT 60 DISCOVERY_TIMEOUT 30)
