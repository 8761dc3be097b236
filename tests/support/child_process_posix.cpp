#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {
namespace {

using Clock = std::chrono::steady_clock;

// Pause between checks while a server starts: its port opening is not an event we can await.
constexpr auto kStartProbeInterval = std::chrono::milliseconds(20);

// Highest descriptor closed by hand in a child when close_range is not available.
constexpr int kMaxInheritedFd = 65536;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// argv as the char* array execv wants, built before fork (the child may only call
// async-signal-safe functions).
std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

[[noreturn]] void ExecChild(int in, int out, const std::vector<char*>& args) {
  setpgid(0, 0);                     // its own group, so helpers it starts can be stopped with it
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // no orphan server when the test process dies
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  // A socket of the test inherited by a server would keep that connection open after the test
  // closes it; pass on nothing but the three standard descriptors.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < kMaxInheritedFd; ++fd)
      close(fd);
  }
  execv(args[0], args.data());
  _exit(127);
}

int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Direct children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    // /proc/<pid>/stat: "pid (command) state ppid ..."; the command may hold spaces.
    std::string stat = ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
    std::size_t afterCommand = stat.rfind(')');
    if (afterCommand == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + afterCommand + 1, " %*c %d", &parent) == 1 && parent == pid) {
      children.push_back(candidate);
    }
  }
  closedir(proc);
  return children;
}

int PidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Kills processes that are not our children and waits, up to kStopGraceMs, until they have
// ended (their exit shows on a pidfd; a killed process takes a moment to go).
void KillAndAwait(const std::vector<pid_t>& pids) {
  std::vector<pollfd> ends;
  for (pid_t pid : pids) {
    int fd = PidFd(pid);
    kill(pid, SIGKILL);
    if (fd >= 0) ends.push_back({fd, POLLIN, 0});
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
  for (pollfd& end : ends) {
    while (poll(&end, 1, MillisecondsLeft(deadline)) < 0 && errno == EINTR) {
    }
    close(end.fd);
  }
}

}  // namespace

void RequireProgram(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) {
    throw FixtureError(path + " is missing: run scripts/setup to install the test servers");
  }
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs) {
  CommandResult result;
  RequireProgram(argv.at(0));
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) throw FixtureError("pipe2: " + std::string(strerror(errno)));
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    throw FixtureError("pipe2: " + std::string(strerror(errno)));
  }
  std::vector<char*> args = ExecArgs(argv);
  pid_t pid = fork();
  if (pid == 0) ExecChild(inPipe[0], outPipe[1], args);
  close(inPipe[0]);
  close(outPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    throw FixtureError("fork: " + std::string(strerror(errno)));
  }

  // Feed the input and collect the output together, so neither side can fill a pipe and stall.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int in = inPipe[1];
  std::size_t written = 0;
  if (input.empty()) {
    close(in);
    in = -1;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  if (in >= 0) fcntl(in, F_SETFL, O_NONBLOCK);
  bool timedOut = false;
  for (;;) {
    pollfd p[2] = {{outPipe[0], POLLIN, 0}, {in, POLLOUT, 0}};
    int ready = poll(p, in >= 0 ? 2 : 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    if (in >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in);
        in = -1;
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      ssize_t n = read(outPipe[0], buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (in >= 0) close(in);
  close(outPipe[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = timedOut ? -1 : ExitCodeOf(status);
  if (timedOut) result.output += "\n(killed after " + std::to_string(timeoutMs) + " ms)";
  return result;
}

// Nothing of Wine's here: the type is only named.
struct ChildProcess::WineChild {};

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
  Stop();
}

void ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  RequireProgram(argv.at(0));
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    throw FixtureError("cannot open " + logFile + ": " + strerror(errno));
  }
  std::vector<char*> args = ExecArgs(argv);
  pid_t pid = fork();
  if (pid == 0) ExecChild(in, out, args);
  close(in);
  close(out);
  if (pid < 0) throw FixtureError("fork: " + std::string(strerror(errno)));
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  pid_ = pid;
  exitCode_ = -1;
}

void ChildProcess::Reaped(int status) {
  exitCode_ = ExitCodeOf(status);
  pid_ = -1;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) Reaped(status);
  return pid_ > 0;
}

// Waits for the end without reaping, so the process id (and its group id) cannot be reused
// while Stop still signals the group.
bool ChildProcess::WaitExit(int timeoutMs) {
  auto exited = [this] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  };
  int pidFd = PidFd(pid_);
  if (pidFd >= 0) {
    pollfd p{pidFd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
    }
    close(pidFd);
    return exited();
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited()) {  // kernels without pidfd: no event to wait on
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStartProbeInterval);
  }
  return true;
}

void ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitExit(graceMs)) {
    // Stopped first, it cannot reap its helpers, so their ids stay theirs until they are killed
    // (squid starts its helpers in sessions of their own, out of reach of the group).
    kill(pid_, SIGSTOP);
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    KillAndAwait(ChildrenOf(pid_));
    kill(pid_, SIGKILL);
  }
  kill(-pid_, SIGKILL);  // helpers left behind in its group
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped(status);
}

}  // namespace proxytest::test
