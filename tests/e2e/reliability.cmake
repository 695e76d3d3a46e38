# Reliability in the lab, against real peers (label e2e, as root; skipped without root): hostile
# peers, load, faults, and a fleet of devices on one bridge with one DHCP server. Each case keeps
# to a few minutes.
add_test(NAME e2e.fleet50
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fleet.sh 50 --program $<TARGET_FILE:quistel>)
set_tests_properties(e2e.fleet50 PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)

# Hostile peers on the wire (under a minute) and load (about a minute), both images.
foreach(variant IN LISTS IMAGE_VARIANTS)
  if(TARGET ${variant})
    foreach(kind hostile load)
      add_test(NAME e2e.${variant}.${kind}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${kind}_e2e.sh $<TARGET_FILE:${variant}> ${variant})
      set_tests_properties(e2e.${variant}.${kind} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
    endforeach()
  endif()
endforeach()

# Faults (loss, carrier, server away, new range, TAP deleted): some three and a half minutes,
# most of it the lease running out twice. The DHCP client and the host port are the same in
# both images, so one runs them.
if(TARGET quistel)
  add_test(NAME e2e.quistel.faults
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/faults_e2e.sh $<TARGET_FILE:quistel> quistel)
  set_tests_properties(e2e.quistel.faults PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 420)
endif()
