#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "tests/support/child_process.h"

#include "platform/utf16_text.h"
#include "tests/support/raw_socket.h"
#include "tests/support/temp_dir.h"

// The Linux programs of the fixtures (squid, nginx, openssl, ...) started from a Windows test
// under Wine. Wine's CreateProcess starts a Unix executable with fork and exec, but gives no
// handle and no process id for it, and passes it no pipe. So the program runs under a small
// bash that reports for it over a loopback connection to the test, its lifeline: the shell
// sends "pid N" once the program runs and "status N" when it has ended; the test sends "term"
// to ask for SIGTERM, and the connection's end (the test stops the program, or the test program
// itself ends) kills the program, its group and its children, so no server outlives the test.
namespace proxytest::test {

namespace {

using Clock = std::chrono::steady_clock;

// Time the shell gets to connect back and to start the program (Wine's start of a Unix
// program is quick, but the machine may be loaded).
constexpr int kStartTimeoutMs = 15000;

// $1 the test's port, $2 log, $3 standard input, then the program's argv. setsid gives the
// program a group of its own, which the kill at the lifeline's end reaches; squid's helpers
// start sessions of their own and are reached as its children. Once the program has ended
// its watch ends first, so that no kill can reach a process that took its id meanwhile.
constexpr const char* kShell = R"(exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
log=$2 input=$3
shift 3
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
setsid "$@" <"$input" >"$log" 2>&1 3>&- &
child=$!
echo "pid $child" >&3
{
  while read -r command; do
    if [ "$command" = term ]; then kill -TERM "$child" 2>/dev/null; fi
  done
  kill -STOP "$child" 2>/dev/null
  pkill -KILL -P "$child" 2>/dev/null
  kill -KILL "$child" 2>/dev/null
  kill -KILL -- "-$child" 2>/dev/null
} <&3 &
watch=$!
wait "$child"
code=$?
kill "$watch" 2>/dev/null
echo "status $code" >&3
)";

// Wine's kernel32 exports these two (both allocate from the process heap).
using TUnixFileName = char*(CDECL*)(const wchar_t*);
using TDosFileName = wchar_t*(CDECL*)(const char*);

template <class TFunction>
TFunction WineExport(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto function =
      kernel32 != nullptr
          ? reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)))
          : nullptr;
  if (function == nullptr) {
    throw FixtureError(std::string("no ") + name +
                       ": the Linux test servers are started only under Wine");
  }
  return function;
}

// The Windows name of a Unix path ("Z:\usr\sbin\squid").
std::wstring DosPath(const std::string& unixPath) {
  wchar_t* dos = WineExport<TDosFileName>("wine_get_dos_file_name")(unixPath.c_str());
  if (dos == nullptr) throw FixtureError("no Windows name for " + unixPath);
  std::wstring path = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return path;
}

// A path for the Linux program: a Windows path becomes the Unix one, a Unix path stays.
std::string UnixPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* unixPath =
      WineExport<TUnixFileName>("wine_get_unix_file_name")(platform::Utf16FromUtf8(path).c_str());
  if (unixPath == nullptr) throw FixtureError("no Unix name for " + path);
  std::string converted = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return converted;
}

// One argument as CommandLineToArgvW reads it back, which is also how Wine splits the command
// line into the Unix program's argv.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; others stay as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A started program: the lifeline to its shell and what the shell has said.
struct TUnixProgram {
  int lifeline = kNoSocket;
  std::string heard;  // bytes from the shell not yet taken as lines
  pid_t pid = -1;
  bool ended = false;
  int exitCode = -1;

  TUnixProgram() = default;
  TUnixProgram(const TUnixProgram&) = delete;
  TUnixProgram& operator=(const TUnixProgram&) = delete;
  ~TUnixProgram() { EndLifeline(); }

  void Launch(const std::vector<std::string>& argv, const std::string& log,
              const std::string& input) {
    const int listener = OpenStreamSocket(false, false);
    if (listener == kNoSocket || !BindLoopback(listener, false, 0) || !ListenOn(listener)) {
      if (listener != kNoSocket) CloseSocket(listener);
      throw FixtureError("no loopback port for the lifeline: " + LastRawErrorText());
    }
    std::wstring command = L"/bin/bash -c " + Quoted(platform::Utf16FromUtf8(kShell)) + L" bash";
    for (const std::string& arg : {std::to_string(LocalPort(listener)), UnixPath(log),
                                   input.empty() ? "/dev/null" : UnixPath(input)}) {
      command += L" " + Quoted(platform::Utf16FromUtf8(arg));
    }
    for (const std::string& arg : argv)
      command += L" " + Quoted(platform::Utf16FromUtf8(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const std::wstring shell = DosPath("/bin/bash");
    const BOOL ok = CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError();
    // Wine gives no handles for a Unix program; were there any, they would not be needed.
    if (started.hProcess != nullptr) CloseHandle(started.hProcess);
    if (started.hThread != nullptr) CloseHandle(started.hThread);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (ok && lifeline == kNoSocket && MillisecondsLeft(deadline) > 0) {
      RawPoll p{listener, kPollIn, 0};
      if (PollSockets(&p, 1, MillisecondsLeft(deadline)) == 1)
        lifeline = AcceptNonBlocking(listener);
    }
    CloseSocket(listener);
    if (!ok) {
      throw FixtureError("cannot start " + argv.at(0) + " under Wine: error " +
                         std::to_string(error));
    }
    if (lifeline == kNoSocket) {
      throw FixtureError("the shell that starts " + argv.at(0) + " did not connect back");
    }
  }

  // Takes in what the shell said within timeoutMs (0: only what is there); false when it has
  // nothing more to say (the program has ended, or the shell is gone).
  bool Listen(int timeoutMs) {
    if (lifeline == kNoSocket || ended) return false;
    RawPoll p{lifeline, kPollIn, 0};
    if (PollSockets(&p, 1, timeoutMs) <= 0) return true;
    char buffer[256];
    const long got = ReceiveSome(lifeline, buffer, sizeof buffer);
    if (got < 0 && LastRawFault() == rfWouldBlock) return true;
    if (got <= 0) {
      ended = true;  // the shell is gone without a status: as good as killed
      return false;
    }
    heard.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = heard.find('\n')) != std::string::npos;) {
      const std::string line = heard.substr(0, end);
      heard.erase(0, end + 1);
      if (line.starts_with("pid ")) pid = static_cast<pid_t>(std::atoi(line.c_str() + 4));
      if (line.starts_with("status ")) {
        // 128 + N for signal N, which counts as no exit code.
        const int code = std::atoi(line.c_str() + 7);
        exitCode = code > 128 ? -1 : code;
        ended = true;
      }
    }
    return !ended;
  }

  // Waits up to timeoutMs for the shell to say what done() asks for; false on time-out.
  template <class TDone>
  bool Await(int timeoutMs, TDone done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return false;
      if (!Listen(left) && !done()) return false;
    }
    return true;
  }

  bool AwaitPid() {
    return Await(kStartTimeoutMs, [this] { return pid > 0; });
  }
  bool AwaitEnd(int timeoutMs) {
    return Await(timeoutMs, [this] { return ended; });
  }
  bool Ended() {
    while (Listen(0) && !heard.empty()) {
    }
    return ended;
  }

  void Ask(std::string_view line) const {
    if (lifeline != kNoSocket) SendSome(lifeline, line.data(), line.size());
  }

  void EndLifeline() {
    if (lifeline != kNoSocket) CloseSocket(lifeline);
    lifeline = kNoSocket;
  }
};

// Waits up to timeoutMs for a killed program to be gone: no /proc entry, or a zombie (its
// shell, killed with it, may leave the reaping to init).
void AwaitGone(pid_t pid, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t afterCommand = stat.rfind(')');
    if (afterCommand == std::string::npos || stat.compare(afterCommand, 3, ") Z") == 0) return;
    if (MillisecondsLeft(deadline) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

struct ChildProcess::WineChild : TUnixProgram {};

void RequireProgram(const std::string& path) {
  if (GetFileAttributesW(DosPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw FixtureError(path + " is missing: run scripts/setup to install the test servers");
  }
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs) {
  RequireProgram(argv.at(0));
  TempDir files{"proxytest-command"};
  const std::string inputFile = input.empty() ? "" : files.Write("input", input);
  const std::string output = files.File("output");
  TUnixProgram child;
  child.Launch(argv, output, inputFile);
  const bool ended = child.AwaitEnd(timeoutMs);
  if (!ended) {
    child.EndLifeline();  // SIGKILL
    if (child.pid > 0) AwaitGone(child.pid, kStopGraceMs);
  }
  CommandResult result;
  result.output = ReadFile(output);
  result.exitCode = ended ? child.exitCode : -1;
  if (!ended) result.output += "\n(killed after " + std::to_string(timeoutMs) + " ms)";
  return result;
}

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
  Stop();
}

void ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  Stop();
  RequireProgram(argv.at(0));
  auto child = std::make_unique<WineChild>();
  child->Launch(argv, logFile, "");
  if (!child->AwaitPid()) throw FixtureError("the shell that starts " + argv[0] + " said no pid");
  pid_ = child->pid;
  exitCode_ = -1;
  wine_ = std::move(child);
}

// status is the exit code the shell reported here, not a wait status.
void ChildProcess::Reaped(int status) {
  exitCode_ = status;
  pid_ = -1;
  wine_.reset();  // ends the lifeline: the shell's watch ends too
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  if (wine_->Ended()) Reaped(wine_->exitCode);
  return pid_ > 0;
}

bool ChildProcess::WaitExit(int timeoutMs) {
  return wine_->AwaitEnd(timeoutMs);
}

void ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0) return;
  wine_->Ask("term\n");
  if (!WaitExit(graceMs)) {
    const pid_t pid = pid_;
    Reaped(-1);  // without its lifeline the shell kills the program
    AwaitGone(pid, kStopGraceMs);
    return;
  }
  Reaped(wine_->exitCode);
}

}  // namespace proxytest::test
