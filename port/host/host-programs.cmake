# The host programs: the unchanged application and stack on a Linux TAP device, one program per
# image (velmora with console traces, quistel without), put at the top of the build folder. Their
# command line, TAP device and capture come from port/hostlib, which the board emulator shares.
set(HOST_PORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# The port without the start-up hooks, so that a test can drive the TAP, the tick and the
# console on their own. Each program adds the start-up hooks (hostsys.cpp) and the application.
foreach(variant IN LISTS IMAGE_VARIANTS)
  add_library(hostport_core_${variant} OBJECT
    ${HOST_PORT_DIR}/hostoptions.cpp
    ${HOST_PORT_DIR}/hostnet.cpp
    ${HOST_PORT_DIR}/hostclock.cpp
    ${HOST_PORT_DIR}/hostconsole.cpp
    ${HOST_PORT_DIR}/hostloop.cpp)
  target_link_libraries(hostport_core_${variant} PUBLIC stack_${variant} hostlib)
  target_compile_definitions(hostport_core_${variant} PRIVATE HOST_PROGRAM_VERSION="${PROJECT_VERSION}")

  add_executable(${variant} ${PROJECT_SOURCE_DIR}/app/echoapp.cpp ${HOST_PORT_DIR}/hostsys.cpp)
  target_link_libraries(${variant} PRIVATE hostport_core_${variant} stack_${variant} hostlib)
  target_link_options(${variant} PRIVATE -Wl,--gc-sections)
  set_target_properties(${variant} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

# The application is firmware like the stack; the port's own start-up hooks are not.
set_source_files_properties(${PROJECT_SOURCE_DIR}/app/echoapp.cpp PROPERTIES COMPILE_OPTIONS "${FIRMWARE_FLAGS}")
