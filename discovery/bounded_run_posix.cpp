#include "discovery/bounded_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "discovery/proxy_candidate.h"
#include "platform/deadline.h"

namespace proxytest {

namespace {

// The child writes one byte that says which of its outcomes follows, its code in one byte, the
// text's length in four bytes, then the text. The length ends the read: another child forked
// meanwhile may hold a copy of the pipe's writing end, so its end of file can come much later.
constexpr char kAnswerTag = 'A';
constexpr char kFailureTag = 'F';
constexpr size_t kHeadSize = 6;

std::string Framed(char tag, int code, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::string frame(1, tag);
  frame.push_back(static_cast<char>(code));
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>(size >> shift));
  return frame + text;
}

size_t FramedSize(const std::string& reply) {
  if (reply.size() < kHeadSize) return kHeadSize;
  uint32_t size = 0;
  for (size_t i = 2; i < kHeadSize; ++i)
    size = size << 8 | static_cast<uint8_t>(reply[i]);
  return kHeadSize + size;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += static_cast<size_t>(result);
  }
}

[[noreturn]] void RunChild(int fd, const std::function<TChildResult()>& work) {
  std::string reply;
  try {
    const TChildResult result = work();
    reply =
        Framed(result.Outcome == coAnswered ? kAnswerTag : kFailureTag, result.Code, result.Text);
  } catch (const std::exception& error) {
    reply = Framed(kFailureTag, 0, error.what());
  } catch (...) {
    reply = Framed(kFailureTag, 0, "unknown failure");
  }
  WriteAll(fd, reply);
  ::_exit(0);
}

// Closes a descriptor on every way out.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor() { Close(); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reaps the child on every way out, killing it first when it still runs.
class TChild {
 public:
  explicit TChild(pid_t pid) : pid_(pid) {}
  ~TChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // The child's wait status once it has ended.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

std::string EndText(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(WEXITSTATUS(status)) + " without an answer";
}

}  // namespace

TChildResult RunBounded(const std::function<TChildResult()>& work, int32_t limit_ms) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw EProxyDiscoveryError(std::string("cannot make a pipe for the child process: ") +
                               std::strerror(errno));
  }
  TDescriptor reader(ends[0]);
  TDescriptor writer(ends[1]);
  const platform::TDeadline deadline(limit_ms);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw EProxyDiscoveryError(std::string("cannot start a child process: ") +
                               std::strerror(errno));
  }
  if (pid == 0) {
    ::close(ends[0]);
    RunChild(ends[1], work);
  }
  TChild child(pid);
  writer.Close();

  std::string reply;
  while (reply.size() < FramedSize(reply)) {
    pollfd watch{reader.Fd(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, std::max(0, deadline.LeftMs()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return {coTimedOut, 0, ""};
    char buffer[4096];
    const ssize_t got = ::read(reader.Fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  if (reply.size() < FramedSize(reply)) return {coCrashed, 0, EndText(child.Wait())};
  child.Wait();
  return {reply[0] == kAnswerTag ? coAnswered : coFailed, static_cast<uint8_t>(reply[1]),
          reply.substr(kHeadSize)};
}

}  // namespace proxytest
