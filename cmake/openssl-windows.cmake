# OpenSSL 3 for Windows: built once from Debian's openssl source package into the build tree
# (scripts/openssl-windows; a later configure finds it there), its headers for the TLS
# binding, its DLLs beside the executables, where the binding loads them by name.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PROXYTEST_WINDOWS_ARCH x64)
else()
  set(PROXYTEST_WINDOWS_ARCH x86)
endif()
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/openssl-windows ${PROXYTEST_WINDOWS_ARCH}
          ${PROJECT_BINARY_DIR}/openssl
  OUTPUT_VARIABLE _openssl_stage OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _openssl_result)
if(NOT _openssl_result EQUAL 0)
  message(FATAL_ERROR "OpenSSL for Windows could not be built (scripts/openssl-windows)")
endif()
set(PROXYTEST_OPENSSL_INCLUDE_DIR ${_openssl_stage}/include)
file(GLOB PROXYTEST_OPENSSL_DLLS ${_openssl_stage}/bin/*.dll)
file(COPY ${PROXYTEST_OPENSSL_DLLS} DESTINATION ${PROJECT_BINARY_DIR})
