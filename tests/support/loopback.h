#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/byte_text.h"

// Small loopback helpers shared by the test fixtures: a free port, a wait for a listening port,
// and a raw client that never blocks a test for long.
namespace proxytest::test {

// How long a fixture waits for an event before it fails the test. Events on loopback arrive in
// milliseconds; this bound only matters when something is broken.
constexpr int kWaitTimeoutMs = 5000;

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then released). Another
// process may take it before the caller binds it, so launchers retry on "address in use".
int FreePort();

// A TCP port on 127.0.0.1 and ::1 where nothing listens for as long as the object lives: sockets
// bound there without listening hold it, so every connect is refused. A port freed by FreePort
// can be taken meanwhile by a server of a parallel test, or become a connect's own source port.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }

 private:
  int port_ = 0;
  int ipv4_ = -1;
  int ipv6_ = -1;
};

// Connects to 127.0.0.1:port repeatedly until it accepts or timeoutMs passes. Polling is the only
// way to learn that another process has started listening.
bool WaitForPort(int port, int timeoutMs = kWaitTimeoutMs);

// A raw TCP client on loopback for the fixtures' own tests and for tests that need to poke a
// server directly. Every read has a time-out; a time-out or error adds a test failure with a
// message and returns what was read so far.
class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port; on failure the test fails and Connected() is false.
  explicit LoopbackClient(int port, int timeoutMs = kWaitTimeoutMs);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sends all bytes; false (and a test failure) when the peer is gone.
  bool Send(std::string_view bytes);
  // Reads until the peer closes (orderly or by reset). A reset is not a failure here: the
  // bytes before it are returned and PeerReset() tells.
  std::string ReadUntilClose(int timeoutMs = kWaitTimeoutMs);
  // Reads exactly n bytes, or fewer when the peer closes first (a test failure).
  std::string ReadBytes(std::size_t n, int timeoutMs = kWaitTimeoutMs);
  // Reads up to and including the delimiter.
  std::string ReadUntil(std::string_view delimiter, int timeoutMs = kWaitTimeoutMs);
  // True once a read saw the peer's orderly close (end of stream).
  bool PeerClosed() const { return peerClosed_; }
  // True once a read failed with ECONNRESET.
  bool PeerReset() const { return peerReset_; }

  void ShutdownWrite();
  void Close();

 private:
  // Reads what is available into pending_, waiting up to timeoutMs; false on close, reset,
  // error or time-out.
  bool ReadSome(int timeoutMs);
  std::string TakePending(std::size_t n);

  int fd_ = -1;
  std::string pending_;
  bool peerClosed_ = false;
  bool peerReset_ = false;
};

}  // namespace proxytest::test
