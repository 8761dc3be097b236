# 32-bit Windows (Windows 10) with mingw-w64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PROXYTEST_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 arithmetic (every CPU Windows 10 runs on has it): the x87 unit's 80-bit intermediates
# would make the same date computed twice differ in its last bits.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
