# Shared part of the mingw-w64 toolchains: the -posix compilers (the -win32 ones have no
# std::thread), a static C and C++ run time, and Wine to run what was built (tests, discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PROXYTEST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PROXYTEST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PROXYTEST_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PROXYTEST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No libstdc++, libgcc or winpthread DLLs to ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# A Wine prefix of the build tree's own, made on first use.
get_filename_component(_proxytest_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_proxytest_source_dir}/scripts/wine-run;${CMAKE_BINARY_DIR}/wine-prefix")
