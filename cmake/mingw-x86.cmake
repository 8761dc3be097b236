# 32-bit Windows (Windows 10) with mingw-w64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PROXYTEST_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
