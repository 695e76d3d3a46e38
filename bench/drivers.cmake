# bench_stack_driver(<target> <velmora|quistel> <root>): the benchmark driver of this stack,
# built from the sources of the tree at <root> (the project, or an earlier revision of it that
# bench/compare.sh has unpacked), with the harness and adapter of this folder.
set(BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})

function(bench_stack_driver target variant root)
  file(GLOB stack_sources ${root}/util/*.cpp ${root}/net/*.cpp ${root}/sys/*.cpp ${root}/console/*.cpp)
  if(variant STREQUAL "velmora")
    set(traces 1)
  else()
    set(traces 0)
  endif()
  # The stack compiled as for the images, the application's main renamed as in the tests.
  add_library(${target}_stack OBJECT ${stack_sources} ${root}/app/echoapp.cpp)
  target_include_directories(${target}_stack PUBLIC ${root})
  # As on the board: no check of the frame Adds (an earlier revision ignores the definition).
  target_compile_definitions(${target}_stack PUBLIC VELMORA_TRACES=${traces} FRAME_ADD_CHECKS=0)
  target_compile_options(${target}_stack PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  set_source_files_properties(${root}/app/echoapp.cpp PROPERTIES COMPILE_DEFINITIONS main=FirmwareMain)

  add_executable(${target} ${BENCH_DIR}/harness.cpp ${BENCH_DIR}/stackadapter.cpp)
  target_link_libraries(${target} PRIVATE ${target}_stack)
endfunction()
