# Cross build for the LPC2378 (ARM7TDMI-S, ARM state) with Debian's arm-none-eabi GCC and newlib.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

# Without the compiler the configuration stops here, before any language is enabled: a cache
# left by a configuration that went on would hold empty per-configuration flags, and a later
# configuration with the compiler installed would build the images from them.
find_program(LPC2378_GCC arm-none-eabi-gcc)
if(NOT LPC2378_GCC)
  message(FATAL_ERROR "arm-none-eabi-gcc was not found on PATH. Install the ARM toolchain with\n"
                      "    scripts/install-deps.sh arm\n"
                      "(as root: apt-get install gcc-arm-none-eabi binutils-arm-none-eabi "
                      "libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib), then configure again.")
endif()
get_filename_component(LPC2378_TOOL_DIR ${LPC2378_GCC} DIRECTORY)

set(CMAKE_C_COMPILER ${LPC2378_TOOL_DIR}/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER ${LPC2378_TOOL_DIR}/arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER ${LPC2378_TOOL_DIR}/arm-none-eabi-gcc)
set(CMAKE_OBJCOPY ${LPC2378_TOOL_DIR}/arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the images")
set(CMAKE_SIZE ${LPC2378_TOOL_DIR}/arm-none-eabi-size CACHE FILEPATH "size for the image report")
set(CMAKE_NM ${LPC2378_TOOL_DIR}/arm-none-eabi-gcc-nm CACHE FILEPATH "nm for the image checks")
set(CMAKE_READELF ${LPC2378_TOOL_DIR}/arm-none-eabi-readelf CACHE FILEPATH "readelf for the image checks")

# No hosted link is possible before the images bring their own start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# For the compiler checks; the images set their code generation themselves
# (cmake/lpc2378-images.cmake), whatever the cache holds.
set(LPC2378_CPU_FLAGS "-mcpu=arm7tdmi -marm")
set(CMAKE_C_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LPC2378_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
