#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Starting and stopping the real programs the fixtures use.
namespace proxytest::test {

// Why a fixture could not be set up. Thrown from a test (or its fixture), it fails that test
// with the message.
class FixtureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fails with a message naming scripts/setup when the program is not installed at path.
void RequireProgram(const std::string& path);

// Output and exit status of a finished command.
struct CommandResult {
  int exitCode = -1;   // -1 when killed by a signal or not started
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (an absolute path) with input on its standard input and waits, up to timeoutMs,
// for it to end (killed after that).
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         int timeoutMs = 30000);
// As RunCommand, but a non-zero exit raises FixtureError with the command's output.
std::string RunChecked(const std::vector<std::string>& argv, const std::string& input = "",
                       int timeoutMs = 30000);

// Time a server gets to end after SIGTERM before it is killed.
constexpr int kStopGraceMs = 3000;

// A program running in the background, its output going to logFile. Stopped by its process id
// on destruction: SIGTERM, then SIGKILL when it has not ended within a short grace time. A
// Windows test under Wine starts the same Linux programs, through Wine's start of a Unix
// program (child_process_win.cpp).
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is an absolute path; the program's standard input is /dev/null.
  void Start(const std::vector<std::string>& argv, const std::string& logFile);
  // True while the process has not ended (reaps it when it has).
  bool Running();
  // SIGTERM, then SIGKILL to the process and its group once graceMs has passed.
  void Stop(int graceMs = kStopGraceMs);
  pid_t Pid() const { return pid_; }
  // Exit code once ended (-1 when killed by a signal).
  int ExitCode() const { return exitCode_; }

 private:
  // Waits up to timeoutMs for the process to end; true when it has been reaped.
  bool WaitExit(int timeoutMs);
  void Reaped(int status);

  pid_t pid_ = -1;
  int exitCode_ = -1;
  // The Windows twin's hold on the Linux program it started (defined there; none on POSIX).
  struct WineChild;
  std::unique_ptr<WineChild> wine_;
};

// Starts a server on a free port and waits until the port accepts connections. start(port)
// launches the program into process; a process that ends before its port opens is retried on
// another port when readLog() says the port was taken in between, and otherwise reported with
// that log. A server with further ports gives ready(), true once all of them are open: its first
// port alone may answer while a later bind still fails and is retried.
int StartOnFreePort(ChildProcess& process, const std::string& name,
                    const std::function<std::string()>& readLog,
                    const std::function<void(int port)>& start,
                    const std::function<bool()>& ready = {});

}  // namespace proxytest::test
