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
