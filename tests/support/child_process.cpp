#include "tests/support/child_process.h"

#include <chrono>
#include <thread>

#include "tests/support/loopback.h"

// What starting programs has in common on every platform; child_process_posix.cpp and
// child_process_win.cpp start and stop them.
namespace proxytest::test {
namespace {

using Clock = std::chrono::steady_clock;

// Time a real server gets to open its port (squid reads its configuration and starts helpers).
constexpr int kServerStartTimeoutMs = 15000;
// Attempts with a fresh free port when the previous one was taken in between.
constexpr int kPortAttempts = 3;
// Pause between checks while a server starts: its port opening is not an event we can await.
constexpr auto kStartProbeInterval = std::chrono::milliseconds(20);
// One connection attempt while probing; loopback answers at once when something listens.
constexpr int kProbeConnectMs = 50;

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv)
    line += (line.empty() ? "" : " ") + arg;
  return line;
}

}  // namespace

std::string RunChecked(const std::vector<std::string>& argv, const std::string& input,
                       int timeoutMs) {
  CommandResult result = RunCommand(argv, input, timeoutMs);
  if (result.exitCode != 0) {
    throw FixtureError("command failed (exit " + std::to_string(result.exitCode) +
                       "): " + CommandLine(argv) + "\n" + result.output);
  }
  return result.output;
}

int StartOnFreePort(ChildProcess& process, const std::string& name,
                    const std::function<std::string()>& readLog,
                    const std::function<void(int port)>& start,
                    const std::function<bool()>& ready) {
  for (int attempt = 1;; ++attempt) {
    int port = FreePort();
    // Only what this attempt logs counts: an earlier attempt's lines may still be there.
    const std::size_t logged_before = readLog().size();
    const auto port_taken = [&] {
      const std::string log = readLog();
      return log.find("in use", log.size() < logged_before ? 0 : logged_before) !=
             std::string::npos;
    };
    start(port);
    auto deadline = Clock::now() + std::chrono::milliseconds(kServerStartTimeoutMs);
    bool taken = false;
    while (process.Running() && Clock::now() < deadline) {
      // Another test may take the port between FreePort and the bind; some servers (squid)
      // then run on without it.
      taken = port_taken();
      if (taken) break;
      if (WaitForPort(port, kProbeConnectMs) && process.Running() && (!ready || ready()))
        return port;
      std::this_thread::sleep_for(kStartProbeInterval);
    }
    bool ended = !process.Running();
    process.Stop();
    std::string log = readLog();
    if ((taken || port_taken()) && attempt < kPortAttempts) continue;
    throw FixtureError(
        name +
        (ended ? " ended (exit " + std::to_string(process.ExitCode()) + ")"
               : " did not open its port within " + std::to_string(kServerStartTimeoutMs) + " ms") +
        " on 127.0.0.1:" + std::to_string(port) + "; its log:\n" + log);
  }
}

}  // namespace proxytest::test
