# Cross build for the LPC2378 (ARM7TDMI-S, ARM state) with Debian's arm-none-eabi GCC and newlib.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the images")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the image report")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "nm for the image checks")

# No hosted link is possible before the images bring their own start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(LPC2378_CPU_FLAGS "-mcpu=arm7tdmi -marm")
set(CMAKE_C_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LPC2378_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LPC2378_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
