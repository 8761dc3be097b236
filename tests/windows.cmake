# The Windows run: GoogleTest built from Debian's source (/usr/src/googletest) with the cross
# compiler, one program per folder whose code builds for Windows, run under Wine through
# CTest's emulator (CMAKE_CROSSCOMPILING_EMULATOR). The programs sit beside the OpenSSL DLLs.
# Folders of Linux-only pieces are not listed here: probe (a Linux service) and window (Qt); of
# discovery only the portable Windows proxy lists (the GNOME and KDE settings and PAC through
# libpacparser are Linux's; Windows' own discovery, WinHTTP, is tested in tests/windows).
include(GoogleTest)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The shared fixtures, their Windows twins (*_win.cpp) in place of the POSIX ones: the scripted
# server and the loopback client over Winsock, temporary folders, handle counts, and the
# launchers of the Linux servers, which a Windows test under Wine starts as Unix programs
# (child_process_win.cpp).
add_library(proxytest_test_support STATIC
  support/auth_server.cpp
  support/byte_text.cpp
  support/child_process.cpp
  support/child_process_win.cpp
  support/dante_server.cpp
  support/environment_variable_win.cpp
  support/forward_proxies.cpp
  support/host_system_win.cpp
  support/loopback.cpp
  support/mark_recording_handler.cpp
  support/memory_io_handler.cpp
  support/microsocks_server.cpp
  support/nginx_server.cpp
  support/open_handles_win.cpp
  support/raw_socket_win.cpp
  support/scoped_environment.cpp
  support/scripted_server.cpp
  support/single_sign_on_win.cpp
  support/socket_failure_win.cpp
  support/squid_server.cpp
  support/temp_dir.cpp
  support/temp_dir_win.cpp
  support/test_ca.cpp
  support/tinyproxy_server.cpp
  support/tls_relay.cpp
)
target_include_directories(proxytest_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(proxytest_test_support PUBLIC proxytest_socket GTest::gtest ws2_32)
target_compile_definitions(proxytest_test_support PUBLIC
  PROXYTEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# EXCLUDE: test files of the folder that test a POSIX-only piece. SERIAL: the tests run alone.
# ONLY: the test files of a folder most of whose tests need the Linux fixtures, so that a new
# Linux test there does not enter the Windows run.
function(proxytest_windows_tests folder layer)
  cmake_parse_arguments(T "SERIAL" "" "EXCLUDE;ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(T_ONLY)
    list(TRANSFORM T_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/ OUTPUT_VARIABLE sources)
  endif()
  foreach(excluded ${T_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  set(exe test_${folder})
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${layer} proxytest_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  # Listed when the tests run, not when they are built: building starts no Wine.
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 ${serial})
endfunction()

# stream_test reads a FIFO while a timer signal interrupts it: POSIX only.
proxytest_windows_tests(platform proxytest_platform EXCLUDE stream_test.cpp)
# GSSAPI through MIT's libgssapi_krb5 is the Linux piece; Windows has SSPI.
proxytest_windows_tests(crypto proxytest_crypto EXCLUDE gssapi_library_test.cpp)
proxytest_windows_tests(message proxytest_message)
# The socket layers: a folder's _win_test files test its Winsock side. stack_test and
# io_handler_socket_test test TStackPosix itself; tcp_socket_test's receive low-water mark
# (SO_RCVLOWAT) is a POSIX option, which Winsock does not support.
proxytest_windows_tests(stack proxytest_stack EXCLUDE stack_test.cpp)
proxytest_windows_tests(socket proxytest_socket EXCLUDE io_handler_socket_test.cpp)
proxytest_windows_tests(tcp proxytest_tcp EXCLUDE tcp_socket_test.cpp)
# ssl_context_test and tls_lifetime_test look symbols up in the binding's library with dlsym;
# trust_bundle_test tests the POSIX trust (OpenSSL's bundle file; Windows trusts its stores).
proxytest_windows_tests(tls proxytest_tls EXCLUDE ssl_context_test.cpp tls_lifetime_test.cpp
                        trust_bundle_test.cpp)
proxytest_windows_tests(http proxytest_http)
# The Digest tests work out the expected responses with libcrypto itself, the Windows build's.
target_include_directories(test_http PRIVATE ${PROXYTEST_OPENSSL_INCLUDE_DIR})
# GNU ld links a DLL directly: the staged OpenSSL has no import libraries.
file(GLOB _libcrypto_dll ${PROXYTEST_OPENSSL_INCLUDE_DIR}/../bin/libcrypto*.dll)
target_link_libraries(test_http PRIVATE ${_libcrypto_dll})
# cancel_faults restarts itself under nss_wrapper and signal_faults under a POSIX interval
# timer: Linux only. The fault rows bound each wait tightly (fault_table.h); under Wine on a
# loaded machine a process's first TLS start (the Windows stores copied into OpenSSL's) can
# take longer than that, so these tests run alone.
proxytest_windows_tests(faults proxytest_http SERIAL EXCLUDE cancel_faults_test.cpp
                        signal_faults_test.cpp)
# auth_real_servers_test answers squid's Negotiate with a Kerberos ticket through GSSAPI.
proxytest_windows_tests(integration proxytest_http EXCLUDE auth_real_servers_test.cpp)

# The trust tests' helper (tests/windows/windows_trust_test.cpp, run from Linux): puts
# certificates into the Wine prefix's current-user stores and takes them out.
add_executable(cert_store_edit windows/cert_store_edit.cpp)
target_link_libraries(cert_store_edit PRIVATE crypt32)

# The zip and the MSI, unpacked and installed under Wine, and the program run from there.
add_test(NAME package.windows_unpacks_installs_and_runs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_check_windows.sh ${PROJECT_BINARY_DIR}
                 ${PROXYTEST_PACKAGE_ZIP} ${PROXYTEST_PACKAGE_MSI})
set_tests_properties(package.windows_unpacks_installs_and_runs PROPERTIES TIMEOUT 300)

# The core, its files named, so that a new Linux test there does not enter the Windows run.
# Left out: settings_test compares the settings reader with libinih, a Linux library;
# total_timeout_test's connects that never complete are Linux's full listen backlog (Windows
# refuses them); proxy_auto_test states Linux's discovery (the environment's names
# case-sensitive, where Windows' are not, and PAC lists as libpacparser answers them; Windows'
# discovery is form_auto_proxy_win_test's and tests/windows').
proxytest_windows_tests(app proxytest_cli ONLY catalogue_test.cpp failed_step_test.cpp
                        failure_class_test.cpp form1_model_test.cpp form_auto_proxy_win_test.cpp
                        secret_mask_test.cpp status_line_test.cpp text_and_trace_test.cpp)
# The diagnosis's run, batch, reports and sessions against scripted peers. diagnosis_servers_test
# and diagnosis_proxies_test run the Linux proxytest-cli as a child, look at its descriptors
# through /proc and answer Negotiate with a Kerberos ticket through GSSAPI.
proxytest_windows_tests(diagnosis proxytest_cli ONLY diagnosis_test.cpp diagnosis_session_test.cpp)
# The CLI run in the test's process against the Linux servers. cli_test runs the Linux
# proxytest-cli as a child (through python's pty, bash's ulimit, /dev/full; the Windows program's
# own rows are tests/windows'), password_prompt_test turns a pty's echo off. cli_auth_test is
# left out until its fixture starts under Wine: there the start of openssl (squid's password
# file) after the TLS relay of the NTLM origin never connects back to the test (measured: the
# same fixture's pieces start in the other folders).
proxytest_windows_tests(cli proxytest_cli ONLY cli_options_test.cpp cli_socks_test.cpp)
# The Windows proxy lists (portable); the Internet Options themselves are read by the app
# suite's form test and by tests/windows.
proxytest_windows_tests(discovery proxytest_discovery ONLY windows_proxy_list_test.cpp)

# window_driver.exe: drives proxytest.exe's windows from another process (tests/windows, on
# the Linux side, runs both under Wine on a virtual display).
add_executable(window_driver window_win32/window_driver.cpp)
target_compile_definitions(window_driver PRIVATE UNICODE _UNICODE)
target_link_options(window_driver PRIVATE -municode)
