# The application and the console traces, and the check that quistel carries none of the
# velmora-only traces.
stack_test(NAME test_trace SOURCES test_trace.cpp VARIANTS velmora)
stack_test(NAME test_echoapp SOURCES test_echoapp.cpp APP)
foreach(variant IN LISTS IMAGE_VARIANTS)
  # A test steps into the firmware's own loops through SysTimerPool and takes sockets away
  # through CreateUDPSocket (see test_echoapp.cpp).
  target_link_options(test_echoapp_${variant} PRIVATE
    -Wl,--wrap=_Z12SysTimerPoolv -Wl,--wrap=_Z15CreateUDPSocketP20UDPLayerInstanceRecT)

  # The application on the test stand-ins, linked as the images are: sections per function,
  # unreferenced ones dropped.
  add_executable(imagecheck_${variant} imagecheck/main.cpp ${PROJECT_SOURCE_DIR}/app/echoapp.cpp)
  target_link_libraries(imagecheck_${variant} PRIVATE testsupport_${variant} stack_${variant})
  target_compile_options(imagecheck_${variant} PRIVATE ${FIRMWARE_FLAGS})
  target_link_options(imagecheck_${variant} PRIVATE -Wl,--gc-sections)
endforeach()

# Both are checked absent from quistel. Present in velmora: traceDHCP, and traceBlock where a
# driver dumps blocks (the host programs, not the test driver).
add_test(NAME artefacts.imagecheck
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
    -DVELMORA=$<TARGET_FILE:imagecheck_velmora> -DQUISTEL=$<TARGET_FILE:imagecheck_quistel>
    -DIN_VELMORA=traceDHCP
    -P ${CMAKE_CURRENT_SOURCE_DIR}/imagecheck/check_symbols.cmake)
set_tests_properties(artefacts.imagecheck PROPERTIES LABELS artefacts)

if(TARGET velmora AND TARGET quistel)
  add_test(NAME artefacts.hostprograms
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
      -DVELMORA=$<TARGET_FILE:velmora> -DQUISTEL=$<TARGET_FILE:quistel>
      "-DIN_VELMORA=traceDHCP;traceBlock"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/imagecheck/check_symbols.cmake)
  set_tests_properties(artefacts.hostprograms PROPERTIES LABELS artefacts)
endif()
