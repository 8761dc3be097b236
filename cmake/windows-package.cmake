# The Windows package: proxytest-<version>-win-<arch>.zip with proxytest-cli.exe, the OpenSSL
# DLLs, the shipped settings.ini and a README.txt, in a folder of the same name
# (cmake --build . --target windows_package; scripts/build-windows does it).
set(PROXYTEST_PACKAGE_NAME proxytest-${PROJECT_VERSION}-win-${PROXYTEST_WINDOWS_ARCH})
set(_stage ${PROJECT_BINARY_DIR}/package/${PROXYTEST_PACKAGE_NAME})
set(PROXYTEST_VERSION ${PROJECT_VERSION})
foreach(_dll ${PROXYTEST_OPENSSL_DLLS})
  get_filename_component(_name ${_dll} NAME)
  if(_name MATCHES "^libssl")
    set(PROXYTEST_SSL_DLL ${_name})
  else()
    set(PROXYTEST_CRYPTO_DLL ${_name})
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
               ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
set(PROXYTEST_PACKAGE_ZIP ${PROJECT_BINARY_DIR}/${PROXYTEST_PACKAGE_NAME}.zip)
add_custom_command(
  OUTPUT ${PROXYTEST_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:proxytest-cli> ${PROXYTEST_OPENSSL_DLLS}
          ${PROJECT_SOURCE_DIR}/app/settings.ini ${PROJECT_BINARY_DIR}/package/README.txt
          ${_stage}
  # The debugging information stays in the build tree's copy.
  COMMAND ${CMAKE_STRIP} ${_stage}/proxytest-cli.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PROXYTEST_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${PROXYTEST_PACKAGE_ZIP} --format=zip ${PROXYTEST_PACKAGE_NAME}
  DEPENDS proxytest-cli ${PROXYTEST_OPENSSL_DLLS} ${PROJECT_SOURCE_DIR}/app/settings.ini
          ${PROJECT_BINARY_DIR}/package/README.txt
  COMMENT "Packing ${PROXYTEST_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_package DEPENDS ${PROXYTEST_PACKAGE_ZIP})
