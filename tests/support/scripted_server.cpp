#include "tests/support/scripted_server.h"

#include <chrono>
#include <exception>

#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"

namespace proxytest::test {

struct Script::Step {
  enum class Kind {
    kExpectLine,
    kExpectBytes,
    kExpectUntil,
    kExpectClose,
    kSend,
    kSendDrip,
    kPause,
    kCloseWrite,
    kClose,
    kReset,
    kStayOpen,
    kHandOff,
    kRelay
  };
  Kind kind;
  std::string bytes;
  std::size_t count = 0;
  int ms = 0;
  std::function<void(int)> handOff;
};

namespace {

using Step = Script::Step;
using Kind = Script::Step::Kind;

std::shared_ptr<const Step> MakeStep(Kind kind, std::string bytes = {}, std::size_t count = 0,
                                     int ms = 0, std::function<void(int)> handOff = {}) {
  return std::make_shared<const Step>(Step{kind, std::move(bytes), count, ms, std::move(handOff)});
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Script::Script() = default;
Script::~Script() = default;
Script::Script(const Script& other) = default;
Script& Script::operator=(const Script& other) = default;

Script& Script::ExpectLine(int timeoutMs) {
  steps_.push_back(MakeStep(Kind::kExpectLine, {}, 0, timeoutMs));
  return *this;
}
Script& Script::ExpectBytes(std::size_t n, int timeoutMs) {
  steps_.push_back(MakeStep(Kind::kExpectBytes, {}, n, timeoutMs));
  return *this;
}
Script& Script::ExpectUntil(std::string delimiter, int timeoutMs) {
  steps_.push_back(MakeStep(Kind::kExpectUntil, std::move(delimiter), 0, timeoutMs));
  return *this;
}
Script& Script::ExpectClose(int timeoutMs) {
  steps_.push_back(MakeStep(Kind::kExpectClose, {}, 0, timeoutMs));
  return *this;
}
Script& Script::Send(std::string bytes) {
  steps_.push_back(MakeStep(Kind::kSend, std::move(bytes)));
  return *this;
}
Script& Script::SendDrip(std::string bytes, int pauseMs) {
  steps_.push_back(MakeStep(Kind::kSendDrip, std::move(bytes), 0, pauseMs));
  return *this;
}
Script& Script::Pause(int ms) {
  steps_.push_back(MakeStep(Kind::kPause, {}, 0, ms));
  return *this;
}
Script& Script::CloseWrite() {
  steps_.push_back(MakeStep(Kind::kCloseWrite));
  return *this;
}
Script& Script::Close() {
  steps_.push_back(MakeStep(Kind::kClose));
  return *this;
}
Script& Script::Reset() {
  steps_.push_back(MakeStep(Kind::kReset));
  return *this;
}
Script& Script::StayOpen() {
  steps_.push_back(MakeStep(Kind::kStayOpen));
  return *this;
}
Script& Script::HandOff(std::function<void(int fd)> fn) {
  steps_.push_back(MakeStep(Kind::kHandOff, {}, 0, 0, std::move(fn)));
  return *this;
}
Script& Script::RelayTo(int port) {
  steps_.push_back(MakeStep(Kind::kRelay, {}, static_cast<std::size_t>(port)));
  return *this;
}

struct ScriptedServer::Connection {
  std::size_t index = 0;
  int fd = -1;  // -1 once closed; guarded by the server's mutex
  Script script;
  std::thread thread;
  // Guarded by the server's mutex:
  std::string received;
  bool clientClosed = false;  // end of stream or reset seen
  bool finished = false;      // script over, socket closed
  bool completed = false;     // every step played
};

// Plays one connection's script on its own thread. Every wait polls the socket together with the
// server's wake pipe, so stopping the server ends it promptly.
class ConnectionRunner {
 public:
  ConnectionRunner(ScriptedServer& server, ScriptedServer::Connection& connection)
      : server_(server), connection_(connection), fd_(connection.fd) {}

  void Run() {
    bool open = true;
    bool completed = true;
    for (const auto& step : connection_.script.steps_) {
      if (!Play(*step, open)) {
        completed = false;
        break;
      }
      if (!open) break;
    }
    if (open && completed) RecordUntilClientCloses();
    Finish(completed);
  }

 private:
  // Plays one step; false when the script cannot go on (client gone, error, stop). Sets open to
  // false when the step closed the socket.
  bool Play(const Step& step, bool& open) {
    switch (step.kind) {
      case Kind::kExpectLine:
        return Expect(step, [](std::string_view s) { return Through(s.find('\n'), 1); });
      case Kind::kExpectBytes:
        return Expect(step, [&](std::string_view s) {
          return s.size() >= step.count ? step.count : kNotYet;
        });
      case Kind::kExpectUntil:
        return Expect(step, [&](std::string_view s) {
          return Through(s.find(step.bytes), step.bytes.size());
        });
      case Kind::kExpectClose:
        return Expect(step, [&](std::string_view s) {
          return connection_.clientClosed ? s.size() : kNotYet;
        });
      case Kind::kSend:
        return SendAll(step.bytes);
      case Kind::kSendDrip:
        for (char c : step.bytes) {
          if (!SendAll(std::string_view(&c, 1)) || !Pause(step.ms)) return false;
        }
        return true;
      case Kind::kPause:
        return Pause(step.ms);
      case Kind::kCloseWrite:
        ShutdownWrite(fd_);
        return true;
      case Kind::kClose:
        DrainAvailable();
        ShutdownWrite(fd_);
        RecordUntilClientCloses();
        open = false;
        return true;
      case Kind::kReset: {
        DrainAvailable();
        SetAbortiveClose(fd_);
        open = false;
        return true;
      }
      case Kind::kStayOpen:
        RecordUntilClientCloses();
        open = false;
        return true;
      case Kind::kHandOff:
        return HandOff(step.handOff);
      case Kind::kRelay:
        open = false;
        return Relay(static_cast<int>(step.count));
    }
    return false;
  }

  // What a reading step's match gives while the awaited bytes are not all there.
  static constexpr std::size_t kNotYet = std::string_view::npos;

  // Length of the bytes up to and including a match found at position at.
  static std::size_t Through(std::size_t at, std::size_t length) {
    return at == std::string_view::npos ? kNotYet : at + length;
  }

  // Waits until match(unconsumed bytes), called under the server's lock, gives the length of a
  // complete match, then consumes it. False when the client leaves first, on stop, and after
  // the step's time-out (a test failure).
  template <typename Match>
  bool Expect(const Step& step, Match match) {
    auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
    std::string unread;
    for (;;) {
      {
        std::lock_guard lock(server_.mutex_);
        std::string_view unconsumed = std::string_view(connection_.received).substr(consumed_);
        if (std::size_t length = match(unconsumed); length != kNotYet) {
          consumed_ += length;
          return true;
        }
        if (connection_.clientClosed || server_.stopping_) return false;
        if (Clock::now() >= deadline) {
          unread = unconsumed;
          break;
        }
      }
      ReadMore(MillisecondsLeft(deadline));  // the loop's head sees what it brought
    }
    ADD_FAILURE() << "ScriptedServer: connection " << connection_.index << " waited " << step.ms
                  << " ms in " << Describe(step) << "; unread: \"" << Printable(unread)
                  << "\"; closing it";
    return false;
  }

  static std::string Describe(const Step& step) {
    switch (step.kind) {
      case Kind::kExpectLine:
        return "ExpectLine()";
      case Kind::kExpectBytes:
        return "ExpectBytes(" + std::to_string(step.count) + ")";
      case Kind::kExpectUntil:
        return "ExpectUntil(\"" + Printable(step.bytes) + "\")";
      default:
        return "ExpectClose()";
    }
  }

  // Waits up to timeoutMs (-1: no limit, until stop) for bytes and records them; false on end
  // of stream, reset, error, stop or time-out.
  bool ReadMore(int timeoutMs) {
    RawPoll p[2] = {{fd_, kPollIn, 0}, {server_.wake_.ReadSide(), kPollIn, 0}};
    const int ready = PollSockets(p, 2, timeoutMs);
    if (ready < 0) {
      MarkGone();
      return false;
    }
    if (ready == 0 || (p[1].revents & kPollIn)) return false;
    char buffer[16384];
    long got;
    do {
      got = ReceiveSome(fd_, buffer, sizeof buffer);
    } while (got < 0 && LastRawFault() == rfInterrupted);
    if (got < 0 && LastRawFault() == rfWouldBlock) return true;
    std::lock_guard lock(server_.mutex_);
    if (got <= 0) {
      connection_.clientClosed = true;
    } else {
      connection_.received.append(buffer, static_cast<std::size_t>(got));
    }
    server_.changed_.notify_all();
    return got > 0;
  }

  // The connection cannot be read any more: as good as closed by the client.
  void MarkGone() {
    std::lock_guard lock(server_.mutex_);
    connection_.clientClosed = true;
    server_.changed_.notify_all();
  }

  void DrainAvailable() {
    while (ReadMore(0)) {
    }
  }

  void RecordUntilClientCloses() {
    while (ReadMore(-1)) {
    }
  }

  bool Stopping() {
    std::lock_guard lock(server_.mutex_);
    return server_.stopping_;
  }

  bool SendAll(std::string_view bytes) { return SendAll(fd_, bytes); }

  // Sends on a non-blocking socket, waiting for room; false when the peer is gone or on stop.
  bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const long sent = SendSome(fd, bytes.data(), bytes.size());
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      const TRawFault fault = sent < 0 ? LastRawFault() : rfOther;
      if (fault == rfInterrupted) continue;
      if (fault == rfWouldBlock) {
        RawPoll p[2] = {{fd, kPollOut, 0}, {server_.wake_.ReadSide(), kPollIn, 0}};
        if (PollSockets(p, 2, -1) < 0) return false;
        if (p[1].revents & kPollIn) return false;
        continue;
      }
      return false;  // the client is gone (EPIPE, ECONNRESET)
    }
    return true;
  }

  bool Relay(int port) {
    int upstream = ConnectUpstream(port);
    if (upstream < 0) return false;
    std::string early;
    {
      std::lock_guard lock(server_.mutex_);
      early = connection_.received.substr(consumed_);
      consumed_ = connection_.received.size();
    }
    bool ok = SendAll(upstream, early);
    bool fromClient = ok, fromUpstream = ok;
    while (fromClient || fromUpstream) {
      RawPoll p[3] = {{fromClient ? fd_ : kNoSocket, kPollIn, 0},
                      {fromUpstream ? upstream : kNoSocket, kPollIn, 0},
                      {server_.wake_.ReadSide(), kPollIn, 0}};
      if (PollSockets(p, 3, -1) < 0) break;
      if (p[2].revents & kPollIn) break;
      if (p[0].revents && !Pass(fd_, upstream, true, fromClient)) break;
      if (p[1].revents && !Pass(upstream, fd_, false, fromUpstream)) break;
    }
    CloseSocket(upstream);
    return true;
  }

  // Moves what from has ready to to; at from's end, half-closes to and clears open.
  bool Pass(int from, int to, bool record, bool& open) {
    char buffer[16384];
    const long got = ReceiveSome(from, buffer, sizeof buffer);
    if (got < 0 && (LastRawFault() == rfWouldBlock || LastRawFault() == rfInterrupted)) return true;
    if (got <= 0) {
      open = false;
      ShutdownWrite(to);
      if (record) MarkGone();
      return true;
    }
    if (record) {
      std::lock_guard lock(server_.mutex_);
      connection_.received.append(buffer, static_cast<std::size_t>(got));
      consumed_ = connection_.received.size();
      server_.changed_.notify_all();
    }
    return SendAll(to, std::string_view(buffer, static_cast<std::size_t>(got)));
  }

  int ConnectUpstream(int port) {
    std::string error;
    const int upstream = ConnectLoopback(port, kWaitTimeoutMs, error);
    if (upstream == kNoSocket) {
      ADD_FAILURE() << "ScriptedServer: RelayTo cannot connect to 127.0.0.1:" << port << ": "
                    << error;
      return kNoSocket;
    }
    SetBlocking(upstream, false);
    return upstream;
  }

  // A scripted delay; ends early (false) when the server stops.
  bool Pause(int ms) {
    if (ms <= 0) return true;
    RawPoll p{server_.wake_.ReadSide(), kPollIn, 0};
    return PollSockets(&p, 1, ms) == 0;
  }

  bool HandOff(const std::function<void(int)>& fn) {
    SetBlocking(fd_, true);
    SetIoTimeouts(fd_, kWaitTimeoutMs);
    bool ok = true;
    try {
      fn(fd_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "ScriptedServer: HandOff on connection " << connection_.index
                    << " threw: " << e.what();
      ok = false;
    } catch (...) {
      ADD_FAILURE() << "ScriptedServer: HandOff on connection " << connection_.index
                    << " threw a non-standard exception";
      ok = false;
    }
    SetIoTimeouts(fd_, 0);
    SetBlocking(fd_, false);
    return ok && !Stopping();
  }

  void Finish(bool completed) {
    std::lock_guard lock(server_.mutex_);
    CloseSocket(fd_);
    connection_.fd = kNoSocket;
    connection_.completed = completed;
    connection_.finished = true;
    server_.changed_.notify_all();
  }

  ScriptedServer& server_;
  ScriptedServer::Connection& connection_;
  const int fd_;
  std::size_t consumed_ = 0;  // bytes taken by reading steps so far
};

ScriptedServer::ScriptedServer() {
  if (!wake_.Valid()) {
    ADD_FAILURE() << "ScriptedServer: no wake-up channel: " << LastRawErrorText();
    return;
  }
  listenFd_ = OpenStreamSocket(false, true);
  if (listenFd_ == kNoSocket || !BindLoopback(listenFd_, false, 0) || !ListenOn(listenFd_) ||
      (port_ = LocalPort(listenFd_)) == 0) {
    ADD_FAILURE() << "ScriptedServer: cannot listen on 127.0.0.1: " << LastRawErrorText();
    return;
  }
  acceptThread_ = std::thread(&ScriptedServer::AcceptLoop, this);
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes code run by HandOff, which waits in blocking calls rather than on the wake-up.
    for (auto& connection : connections_) {
      if (connection->fd != kNoSocket) ShutdownBoth(connection->fd);
    }
  }
  wake_.Signal();
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& connection : connections_) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  if (listenFd_ != kNoSocket) CloseSocket(listenFd_);
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    RawPoll p[2] = {{listenFd_, kPollIn, 0}, {wake_.ReadSide(), kPollIn, 0}};
    if (PollSockets(p, 2, -1) < 0) {
      ADD_FAILURE() << "ScriptedServer: poll: " << LastRawErrorText();
      return;
    }
    if (p[1].revents & kPollIn) return;
    const int fd = AcceptNonBlocking(listenFd_);
    if (fd != kNoSocket) {
      StartConnection(fd);
    } else if (const TRawFault fault = LastRawFault();
               fault != rfWouldBlock && fault != rfInterrupted && fault != rfReset) {
      ADD_FAILURE() << "ScriptedServer: accept: " << LastRawErrorText();
      return;
    }
  }
}

void ScriptedServer::StartConnection(int fd) {
  std::lock_guard lock(mutex_);
  auto connection = std::make_unique<Connection>();
  connection->index = connections_.size();
  connection->fd = fd;
  auto script = scripts_.find(connection->index);
  connection->script = script != scripts_.end() ? script->second : defaultScript_;
  Connection& started = *connection;
  connections_.push_back(std::move(connection));
  started.thread = std::thread(&ScriptedServer::Serve, this, std::ref(started));
  changed_.notify_all();
}

void ScriptedServer::Serve(Connection& connection) {
  ConnectionRunner(*this, connection).Run();
}

Script& ScriptedServer::OnConnection(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < connections_.size()) {
    ADD_FAILURE() << "ScriptedServer: script for connection " << index
                  << " written after that connection arrived";
  }
  return scripts_[index];
}

std::size_t ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::string ScriptedServer::Received(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return i < connections_.size() ? connections_[i]->received : std::string();
}

bool ScriptedServer::ScriptCompleted(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return i < connections_.size() && connections_[i]->completed;
}

bool ScriptedServer::WaitFor(std::unique_lock<std::mutex>& lock, int timeoutMs,
                             const std::function<bool()>& done) {
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool ScriptedServer::WaitForConnections(std::size_t n, int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (WaitFor(lock, timeoutMs, [&] { return connections_.size() >= n; })) return true;
  ADD_FAILURE() << "ScriptedServer: waited " << timeoutMs << " ms for " << n
                << " connection(s), got " << connections_.size();
  return false;
}

bool ScriptedServer::WaitOnConnection(std::size_t i, int timeoutMs, std::string_view what,
                                      const std::function<bool(const Connection&)>& done) {
  std::unique_lock lock(mutex_);
  if (WaitFor(lock, timeoutMs, [&] { return i < connections_.size() && done(*connections_[i]); })) {
    return true;
  }
  if (i >= connections_.size()) {
    ADD_FAILURE() << "ScriptedServer: waited " << timeoutMs << " ms for connection " << i << " to "
                  << what << ", but only " << connections_.size() << " connection(s) arrived";
  } else {
    ADD_FAILURE() << "ScriptedServer: waited " << timeoutMs << " ms for connection " << i << " to "
                  << what << "; received so far: \"" << Printable(connections_[i]->received)
                  << "\"";
  }
  return false;
}

bool ScriptedServer::WaitReceived(std::size_t i, std::size_t byteCount, int timeoutMs) {
  return WaitOnConnection(i, timeoutMs, "send " + std::to_string(byteCount) + " bytes",
                          [&](const Connection& c) { return c.received.size() >= byteCount; });
}

bool ScriptedServer::WaitReceived(std::size_t i,
                                  const std::function<bool(const std::string&)>& predicate,
                                  int timeoutMs) {
  return WaitOnConnection(i, timeoutMs, "send the awaited bytes",
                          [&](const Connection& c) { return predicate(c.received); });
}

bool ScriptedServer::WaitReceivedContains(std::size_t i, std::string_view text, int timeoutMs) {
  return WaitOnConnection(
      i, timeoutMs, "send \"" + Printable(text) + "\"",
      [&](const Connection& c) { return c.received.find(text) != std::string::npos; });
}

bool ScriptedServer::WaitClientClosed(std::size_t i, int timeoutMs) {
  return WaitOnConnection(i, timeoutMs, "be closed by the client",
                          [](const Connection& c) { return c.clientClosed; });
}

bool ScriptedServer::WaitFinished(std::size_t i, int timeoutMs) {
  return WaitOnConnection(i, timeoutMs, "finish its script",
                          [](const Connection& c) { return c.finished; });
}

}  // namespace proxytest::test
