/*
 * Locates the Windows build through an environment variable, read afresh on each call, and builds
 * from it the paths and Wine command lines the tests run.
 */
#include "tests/windows/windows_run.h"

#include <cstdlib>
#include <filesystem>

namespace proxytest {

std::string WindowsBuild() {
  const char* build = std::getenv("PROXYTEST_WINDOWS_BUILD");
  // A std::string cannot be made from a null pointer, so an unset variable becomes "", like an
  // empty one.
  return build != nullptr ? build : "";
}

std::string WinePrefix() {
  return WindowsBuild() + "/wine-prefix";
}

// "/tmp/a.ini" becomes "Z:\tmp\a.ini". Pass an absolute path: "a.ini" would give "Z:a.ini", which
// Windows resolves against the drive's current folder.
std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

::testing::AssertionResult WindowsProgramBuilt(const std::string& program) {
  if (WindowsBuild().empty()) {
    return ::testing::AssertionFailure()
           << "PROXYTEST_WINDOWS_BUILD names no Windows build: run scripts/test-windows";
  }
  const std::string path = WindowsBuild() + "/" + program;
  if (!std::filesystem::exists(path)) return ::testing::AssertionFailure() << path << " is missing";
  return ::testing::AssertionSuccess();
}

test::CommandResult RunWindows(const std::string& program, std::vector<std::string> args) {
  // The program keeps its Linux path here; arguments pass unchanged, so callers convert file names
  // with WindowsPath first.
  std::vector<std::string> argv = {PROXYTEST_WINE_RUN, WinePrefix(),
                                   WindowsBuild() + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunCommand(argv, "", 60000);
}

}  // namespace proxytest
