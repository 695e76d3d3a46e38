# End-to-end tests that bring up a lab (scripts/lab.sh) are added through e2e_lab_test: each gets
# a lab index of its own, handed out here in the order the tests are added and passed to it as
# LAB_INDEX, and scripts/lab.sh derives the lab's namespace, bridge, TAPs and subnet from it. So
# no two tests' labs share a name or an address and the tests run side by side. Index 1 stays
# the lab of the demo and of anything run by hand.
#
#   e2e_lab_test(NAME TIMEOUT SECONDS [RUN_SERIAL] COMMAND command...)
#
# RUN_SERIAL is for a test that must have the machine to itself (one that loads every core, or
# judges CPU use); the others share nothing but the machine.
#
# E2E_LAB_FIRST moves the whole range, so that two build trees on one machine (two checkouts of
# the project, say) run their suites at once without meeting in a lab.
set(E2E_LAB_FIRST 2 CACHE STRING "lab index of the first end-to-end test (2 to 250)")
math(EXPR e2e_lab_before "${E2E_LAB_FIRST} - 1")
set_property(GLOBAL PROPERTY E2E_LAB_LAST_INDEX ${e2e_lab_before})

function(e2e_lab_test NAME)
  cmake_parse_arguments(PARSE_ARGV 1 LAB "RUN_SERIAL" "TIMEOUT" "COMMAND")
  if(NOT LAB_TIMEOUT OR NOT LAB_COMMAND OR LAB_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "e2e_lab_test(${NAME} TIMEOUT SECONDS [RUN_SERIAL] COMMAND ...)")
  endif()
  get_property(last GLOBAL PROPERTY E2E_LAB_LAST_INDEX)
  math(EXPR index "${last} + 1")
  if(index GREATER 250)
    message(FATAL_ERROR "e2e_lab_test(${NAME}): no lab index left (1 to 250, one /24 each)")
  endif()
  set_property(GLOBAL PROPERTY E2E_LAB_LAST_INDEX ${index})
  add_test(NAME ${NAME} COMMAND ${LAB_COMMAND})
  set_tests_properties(${NAME} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT ${LAB_TIMEOUT}
    ENVIRONMENT LAB_INDEX=${index})
  if(LAB_RUN_SERIAL)
    set_tests_properties(${NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
