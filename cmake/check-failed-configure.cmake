# The sequence that once gave an image without its optimisation: the lpc2378 preset configured
# with a PATH that holds only cmake and ninja (no ARM toolchain), then configured again with the
# toolchain in the same build folder and built. The first configuration must stop at once and
# name the install command; the image of the second must be the one the project's own build
# makes, byte for byte in its sections, and pass the build check.
# cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DNINJA=<ninja> -DSIZE_TOOL=<size>
#       -DREADELF_TOOL=<readelf> -DREFERENCE=<quistel.elf> -DOPTIMISATION=<-Ox> -DREQUIRED=<options>
#       -P check-failed-configure.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tools)
file(CREATE_LINK ${CMAKE_COMMAND} ${WORK_DIR}/tools/cmake SYMBOLIC)
file(CREATE_LINK ${NINJA} ${WORK_DIR}/tools/ninja SYMBOLIC)
set(build ${WORK_DIR}/build)

execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/tools
                        ${WORK_DIR}/tools/cmake --preset lpc2378 -B ${build}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the lpc2378 preset configured without the ARM toolchain:\n${out}")
endif()
if(NOT out MATCHES "scripts/install-deps.sh arm")
  message(FATAL_ERROR "the failed configuration does not name the install command:\n${out}")
endif()
if(out MATCHES "Check for working|Detecting C")
  message(FATAL_ERROR "the configuration went on to the compiler checks without a compiler:\n${out}")
endif()

foreach(step "--preset;lpc2378;-B;${build}" "--build;${build};--target;quistel")
  execute_process(COMMAND ${CMAKE_COMMAND} ${step}
                  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake ${step} failed after the failed configuration:\n${out}")
  endif()
endforeach()

function(section_sizes image out)
  execute_process(COMMAND ${SIZE_TOOL} -A ${image} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the sections of ${image}")
  endif()
  string(REGEX MATCHALL "\n\\.(text|ARM\\.exidx|data|bss|stack|ethram)[ \t]+[0-9]+" sizes "${table}")
  string(REGEX REPLACE "[ \t\n]+" " " sizes "${sizes}")
  set(${out} "${sizes}" PARENT_SCOPE)
endfunction()
section_sizes(${REFERENCE} expected)
section_sizes(${build}/quistel.elf got)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "after the failed configuration quistel has the sections${got}\nin place of${expected}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DREADELF_TOOL=${READELF_TOOL} -DIMAGE=${build}/quistel.elf
                        -DOPTIMISATION=${OPTIMISATION} "-DREQUIRED=${REQUIRED}" -DSOURCE_DIR=${SOURCE_DIR}
                        -P ${CMAKE_CURRENT_LIST_DIR}/check-image-build.cmake
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${out}")
endif()
message(STATUS "failed configuration, then the toolchain: quistel as built here (${got})")
file(REMOVE_RECURSE ${WORK_DIR})
