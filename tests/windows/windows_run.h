#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// What the tests of the Windows programs share: where the Windows build is and how its programs
// run under Wine from the Linux side.
namespace proxytest {

// The Windows build folder PROXYTEST_WINDOWS_BUILD names (scripts/test-windows sets it), or ""
// when it names none.
std::string WindowsBuild();
// The build's Wine prefix.
std::string WinePrefix();
// The Linux path as the Windows programs see it: Wine maps drive Z: to the Linux root.
std::string WindowsPath(std::string path);
// Whether PROXYTEST_WINDOWS_BUILD names a build that holds the program; the failure says which
// is missing.
::testing::AssertionResult WindowsProgramBuilt(const std::string& program);
// A program of the Windows build with these arguments, under the build's Wine prefix.
test::CommandResult RunWindows(const std::string& program, std::vector<std::string> args);

}  // namespace proxytest
