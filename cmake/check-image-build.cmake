# Every unit of the project compiled into an image carries the code generation the project sets:
# each compile unit of the image's debug information records the options it was compiled with,
# and for every unit of a C or C++ source of the project the last -O option must be OPTIMISATION
# and every option of REQUIRED must be there. An image built from empty or foreign flags fails.
# cmake -DREADELF_TOOL=<readelf> -DIMAGE=<elf> -DOPTIMISATION=<-Ox> -DREQUIRED=<options>
#       [-DSOURCE_DIR=<project>] -P check-image-build.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()

execute_process(COMMAND ${READELF_TOOL} --debug-dump=info --dwarf-depth=1 ${IMAGE}
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the debug information of ${IMAGE}: ${err}")
endif()

# One entry per compile unit: "<name>|<producer>".
set(units "")
set(name "")
set(producer "")
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
foreach(line IN LISTS lines)
  if(line MATCHES "DW_TAG_compile_unit")
    if(name AND producer)
      list(APPEND units "${name}|${producer}")
    endif()
    set(name "")
    set(producer "")
  elseif(line MATCHES "DW_AT_producer[ \t]*:(.*: )?(GNU .*)$")
    set(producer "${CMAKE_MATCH_2}")
  elseif(line MATCHES "DW_AT_name[ \t]*:(.*: )?(/.*)$")
    set(name "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(name AND producer)
  list(APPEND units "${name}|${producer}")
endif()

set(checked 0)
set(failures "")
foreach(unit IN LISTS units)
  string(FIND "${unit}" "|" bar)
  string(SUBSTRING "${unit}" 0 ${bar} source)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${unit}" ${from} -1 options)
  string(FIND "${source}" "${SOURCE_DIR}/" inside)
  if(NOT inside EQUAL 0 OR NOT options MATCHES "^GNU C")
    continue()  # the run-time library, the assembler start-up, the link-time units
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL " -O[^ ]*" levels " ${options}")
  set(level "no -O option")
  if(levels)
    list(POP_BACK levels level)
    string(STRIP "${level}" level)
  endif()
  if(NOT level STREQUAL OPTIMISATION)
    string(APPEND failures "${source}: compiled with ${level} in place of ${OPTIMISATION}\n")
  endif()
  foreach(option IN LISTS REQUIRED)
    string(FIND " ${options} " " ${option} " found)
    if(found EQUAL -1)
      string(APPEND failures "${source}: compiled without ${option}\n")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "${IMAGE}: no compile unit of the project's sources in its debug information")
endif()
if(failures)
  message(FATAL_ERROR "${IMAGE} was not built as the project sets it:\n${failures}")
endif()
list(JOIN REQUIRED " " required)
message(STATUS "${IMAGE}: all ${checked} units of the project compiled with ${OPTIMISATION} ${required}")
