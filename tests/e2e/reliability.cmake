# Reliability in the lab, against real peers (label e2e, as root; skipped without root): a fleet
# of devices on one bridge with one DHCP server. Each case keeps to a few minutes.
add_test(NAME e2e.fleet50
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fleet.sh 50 --program $<TARGET_FILE:quistel>)
set_tests_properties(e2e.fleet50 PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)

# Hostile peers on the wire, both images; under a minute each.
foreach(variant IN LISTS IMAGE_VARIANTS)
  if(TARGET ${variant})
    add_test(NAME e2e.${variant}.hostile
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hostile_e2e.sh $<TARGET_FILE:${variant}> ${variant})
    set_tests_properties(e2e.${variant}.hostile PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endforeach()
