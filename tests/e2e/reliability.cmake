# Reliability in the lab, against real peers (label e2e, as root; skipped without root): hostile
# peers, load, faults, and a fleet of devices on one bridge with one DHCP server. Each case keeps
# to a few minutes.
e2e_lab_test(e2e.fleet50 TIMEOUT 300
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fleet.sh 50 --program $<TARGET_FILE:quistel>)

# Hostile peers on the wire (under a minute) and load (about a minute), both images. The load
# test floods at the highest rate the machine reaches and judges the device's CPU use once the
# load stops: it runs alone, so that its floods neither starve the other tests' timing nor
# share the cores its figures are about.
foreach(variant IN LISTS IMAGE_VARIANTS)
  if(TARGET ${variant})
    e2e_lab_test(e2e.${variant}.hostile TIMEOUT 300
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/hostile_e2e.sh $<TARGET_FILE:${variant}> ${variant})
    e2e_lab_test(e2e.${variant}.load TIMEOUT 300 RUN_SERIAL
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/load_e2e.sh $<TARGET_FILE:${variant}> ${variant})
  endif()
endforeach()

# Faults (loss, carrier, server away, new range, TAP deleted): some three and a half minutes,
# most of it the lease running out twice. The DHCP client and the host port are the same in
# both images, so one runs them.
if(TARGET quistel)
  e2e_lab_test(e2e.quistel.faults TIMEOUT 420
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/faults_e2e.sh $<TARGET_FILE:quistel> quistel)
endif()
