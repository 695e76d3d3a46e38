# What the host programs and the board emulator share outside the firmware: their command line,
# the TAP device that is their Ethernet, and the capture of every frame. Plain host code, one
# library for every image variant and the emulator.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBPCAP QUIET IMPORTED_TARGET libpcap)
endif()
if(TARGET PkgConfig::LIBPCAP)
  set(HOST_PCAP_LIBRARY PkgConfig::LIBPCAP)
else()
  find_library(HOST_PCAP_LIBRARY pcap REQUIRED)
endif()

add_library(hostlib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tapdevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capturefile.cpp)
target_include_directories(hostlib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(hostlib PUBLIC ${HOST_PCAP_LIBRARY})
