# The host port's own tests and the end-to-end tests of the host programs against real peers.
# Real-peer tests carry the label e2e; they need root and report as skipped without it.
if(NOT TARGET hostport_core_velmora)
  return()
endif()
include(${CMAKE_CURRENT_SOURCE_DIR}/e2e/reliability.cmake)

# The labs themselves: names, owner, what a killed run leaves behind (a few seconds).
e2e_lab_test(e2e.labs TIMEOUT 60 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/lab_e2e.sh)

foreach(variant IN LISTS IMAGE_VARIANTS)
  # Command line of the host programs: plain unit tests.
  add_executable(test_hostoptions_${variant} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_hostoptions.cpp)
  target_link_libraries(test_hostoptions_${variant} PRIVATE hostport_core_${variant} stack_${variant}
    GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_hostoptions_${variant} TEST_PREFIX "${variant}." PROPERTIES LABELS unit
    DISCOVERY_TIMEOUT 30)

  # The TAP interface record, capture and tick against a real TAP device, each test in a
  # nameless network namespace of its own (unshare), gone with its process: no lab index. Some
  # of them judge the idle wait to the 4.8 ms tick: they run alone, a few seconds in all.
  add_executable(test_hosttap_${variant} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_hosttap.cpp)
  target_link_libraries(test_hosttap_${variant} PRIVATE hostport_core_${variant} stack_${variant}
    ${HOST_PCAP_LIBRARY} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_hosttap_${variant} TEST_PREFIX "${variant}." PROPERTIES LABELS e2e
    RUN_SERIAL TRUE DISCOVERY_TIMEOUT 30)

  # The whole program in the lab: dnsmasq, ping, arping, UDP clients; about two minutes each.
  if(TARGET ${variant})
    e2e_lab_test(e2e.${variant}.device TIMEOUT 420
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/device_e2e.sh $<TARGET_FILE:${variant}> ${variant})

    # A console reader that stops, a closed standard output, a capture that cannot be written.
    e2e_lab_test(e2e.${variant}.outputs TIMEOUT 180
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/outputs_e2e.sh ${variant} $<TARGET_FILE:${variant}>)
  endif()
endforeach()
