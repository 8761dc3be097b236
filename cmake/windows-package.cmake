# The Windows package: proxytest-<version>-win-<arch>.zip with the window proxytest.exe and
# proxytest-cli.exe, the OpenSSL
# DLLs, the shipped settings.ini and a README.txt, in a folder of the same name, and the same
# files as an installer, proxytest-<version>-win-<arch>.msi, built with wixl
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
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:proxytest> $<TARGET_FILE:proxytest-cli>
          ${PROXYTEST_OPENSSL_DLLS}
          ${PROJECT_SOURCE_DIR}/app/settings.ini ${PROJECT_BINARY_DIR}/package/README.txt
          ${_stage}
  # The debugging information stays in the build tree's copy.
  COMMAND ${CMAKE_STRIP} ${_stage}/proxytest.exe ${_stage}/proxytest-cli.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PROXYTEST_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/package
          ${CMAKE_COMMAND} -E tar cf ${PROXYTEST_PACKAGE_ZIP} --format=zip ${PROXYTEST_PACKAGE_NAME}
  DEPENDS proxytest proxytest-cli ${PROXYTEST_OPENSSL_DLLS} ${PROJECT_SOURCE_DIR}/app/settings.ini
          ${PROJECT_BINARY_DIR}/package/README.txt
  COMMENT "Packing ${PROXYTEST_PACKAGE_NAME}.zip"
  VERBATIM)

find_program(PROXYTEST_WIXL wixl NO_CMAKE_FIND_ROOT_PATH)
if(NOT PROXYTEST_WIXL)
  message(FATAL_ERROR "wixl is missing: run scripts/setup")
endif()
if(PROXYTEST_WINDOWS_ARCH STREQUAL "x64")
  set(PROXYTEST_PROGRAM_FILES ProgramFiles64Folder)
  set(PROXYTEST_WIN64 yes)
  set(PROXYTEST_UPGRADE_CODE 6B0F5A3E-2C4D-4F1A-9E2B-7A1C3D5E9F01)
else()
  set(PROXYTEST_PROGRAM_FILES ProgramFilesFolder)
  set(PROXYTEST_WIN64 no)
  set(PROXYTEST_UPGRADE_CODE 6B0F5A3E-2C4D-4F1A-9E2B-7A1C3D5E9F02)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/proxytest.wxs.in
               ${PROJECT_BINARY_DIR}/package/proxytest.wxs @ONLY)
set(PROXYTEST_PACKAGE_MSI ${PROJECT_BINARY_DIR}/${PROXYTEST_PACKAGE_NAME}.msi)
add_custom_command(
  OUTPUT ${PROXYTEST_PACKAGE_MSI}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${PROXYTEST_WIXL} -a ${PROXYTEST_WINDOWS_ARCH}
          -o ${PROXYTEST_PACKAGE_MSI} ${PROJECT_BINARY_DIR}/package/proxytest.wxs
  DEPENDS ${PROXYTEST_PACKAGE_ZIP} ${PROJECT_BINARY_DIR}/package/proxytest.wxs
  COMMENT "Building ${PROXYTEST_PACKAGE_NAME}.msi"
  VERBATIM)
# Part of the build, so the package check finds it.
add_custom_target(windows_package ALL DEPENDS ${PROXYTEST_PACKAGE_ZIP} ${PROXYTEST_PACKAGE_MSI})
