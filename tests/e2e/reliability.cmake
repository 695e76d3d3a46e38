# Reliability in the lab, against real peers (label e2e, as root; skipped without root): a fleet
# of devices on one bridge with one DHCP server. Each case keeps to a few minutes.
add_test(NAME e2e.fleet50
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fleet.sh 50 --program $<TARGET_FILE:quistel>)
set_tests_properties(e2e.fleet50 PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
