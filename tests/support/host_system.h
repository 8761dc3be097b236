#pragma once

// What the tests run on, for the few places where a Windows test under Wine sees something
// other than Windows does (each such place says what Windows does).
namespace proxytest::test {

// True in the Windows build (whether under Wine or not).
bool BuiltForWindows();

// True for a Windows program that runs under Wine (ntdll exports wine_get_version).
bool RunningUnderWine();

// Whether the Linux servers the tests start run as root (then they drop to an unprivileged
// user and are handed their folders): the test's own user on Linux, Wine's under Wine.
bool ServersRunAsRoot();

}  // namespace proxytest::test
