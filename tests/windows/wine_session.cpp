// One Wine session for the whole test program: a wineserver that stays (-p) and the background
// programs Wine starts with the first program of a session (services, explorer), started here
// with their output going nowhere. Without it every run under Wine starts them anew; they
// inherit the run's standard error and keep it open until they end, seconds after the run, and
// the tests wait for that end of output each time (2.5 s instead of 0.1 s per run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace proxytest {
namespace {

constexpr const char* kWineServer = "/usr/lib/wine/wineserver";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class TWineSession : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* build = std::getenv("PROXYTEST_WINDOWS_BUILD");
    if (build == nullptr || *build == '\0') return;
    prefix_ = std::string(build) + "/wine-prefix";
    // The first run makes the prefix when there is none; the server it started is waited for,
    // so that the persistent one can take its place.
    const std::string start = Quoted(PROXYTEST_WINE_RUN) + " " + Quoted(prefix_) + " " +
                              Quoted(std::string(build) + "/proxytest-cli.exe") +
                              " --version </dev/null >/dev/null 2>&1";
    Shell(start);
    Shell(Server("-w"));
    Shell(Server("-p"));
    Shell(start);
  }
  void TearDown() override {
    if (!prefix_.empty()) Shell(Server("-k"));
  }

 private:
  std::string Server(const std::string& option) const {
    return "WINEPREFIX=" + Quoted(prefix_) + " " + kWineServer + " " + option +
           " </dev/null >/dev/null 2>&1";
  }
  // A failure only costs time: the runs start their own session then.
  static void Shell(const std::string& command) { (void)std::system(command.c_str()); }

  std::string prefix_;
};

const auto* const kSession = ::testing::AddGlobalTestEnvironment(new TWineSession);

}  // namespace
}  // namespace proxytest
