include_guard(GLOBAL)

# A host library from Debian's packages: its pkg-config module where pkg-config knows it (the
# target PkgConfig::<PREFIX>), else the library file NAME wherever the linker would find it.
# RESULT gets the target or the file, or a value that is false when neither is there.
function(find_host_library RESULT PREFIX MODULE NAME)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${PREFIX} QUIET IMPORTED_TARGET ${MODULE})
  endif()
  if(TARGET PkgConfig::${PREFIX})
    set(${RESULT} PkgConfig::${PREFIX} PARENT_SCOPE)
  else()
    find_library(${RESULT} ${NAME})
    set(${RESULT} ${${RESULT}} PARENT_SCOPE)
  endif()
endfunction()
