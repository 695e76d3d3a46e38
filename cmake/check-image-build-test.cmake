# The build check must tell units compiled without the project's optimisation from the rest: a
# source of the project compiled with the project's options passes it, the same source compiled
# with no -O option or another one fails it.
# cmake -DCXX=<compiler> -DREADELF_TOOL=<readelf> -DSOURCE_DIR=<project> -DWORK_DIR=<scratch>
#       -DOPTIMISATION=<-Ox> -P check-image-build-test.cmake

set(source ${SOURCE_DIR}/util/strings.cpp)
set(required -mcpu=arm7tdmi -marm)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
# Each case: the optimisation option given ("none": no -O option at all) and whether it passes.
foreach(case "${OPTIMISATION}:pass" "none:fail" "-O2:fail" "-O0:fail")
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 level)
  list(GET case 1 expected)
  set(options ${required} -g -std=c++20 -I${SOURCE_DIR})
  if(NOT level STREQUAL "none")
    list(APPEND options ${level})
  endif()
  set(object ${WORK_DIR}/strings${level}.o)
  execute_process(COMMAND ${CXX} ${options} -c ${source} -o ${object} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile ${source}: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DREADELF_TOOL=${READELF_TOOL} -DIMAGE=${object} -DSOURCE_DIR=${SOURCE_DIR}
                          -DOPTIMISATION=${OPTIMISATION} "-DREQUIRED=${required}"
                          -P ${CMAKE_CURRENT_LIST_DIR}/check-image-build.cmake
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(outcome pass)
  else()
    set(outcome fail)
  endif()
  if(NOT outcome STREQUAL expected)
    string(APPEND failures "a unit compiled with ${level}: the check gives ${outcome}, not ${expected}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the build check passes ${OPTIMISATION} and fails units without it")
