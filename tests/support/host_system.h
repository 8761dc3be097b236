#pragma once

// What the tests run on, for the few places where a Windows test under Wine sees something
// other than Windows does (each such place says what Windows does).
namespace proxytest::test {

// True for a Windows program that runs under Wine (ntdll exports wine_get_version).
bool RunningUnderWine();

}  // namespace proxytest::test
