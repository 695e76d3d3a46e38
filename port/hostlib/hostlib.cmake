# What the host programs and the board emulator share outside the firmware: their command line,
# the TAP device that is their Ethernet, the capture of every frame and the console on standard
# output. Plain host code, one library for every image variant and the emulator.
include(${PROJECT_SOURCE_DIR}/cmake/find-host-library.cmake)
find_host_library(HOST_PCAP_LIBRARY LIBPCAP libpcap pcap)
if(NOT HOST_PCAP_LIBRARY)
  message(FATAL_ERROR "libpcap not found: scripts/install-deps.sh host")
endif()

add_library(hostlib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tapdevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capturefile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consoleoutput.cpp)
target_include_directories(hostlib PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(hostlib PUBLIC ${HOST_PCAP_LIBRARY} Threads::Threads)
