# Windows x64 (Windows 10 and 11) with mingw-w64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PROXYTEST_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
