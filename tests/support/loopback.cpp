#include "tests/support/loopback.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/raw_socket.h"

namespace proxytest::test {
namespace {

using Clock = std::chrono::steady_clock;

// Pause between connection attempts while a server process is starting.
constexpr auto kPortProbeInterval = std::chrono::milliseconds(20);

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int FreePort() {
  const int fd = OpenStreamSocket(false, false);
  if (fd == kNoSocket) {
    ADD_FAILURE() << "FreePort: socket: " << LastRawErrorText();
    return 0;
  }
  int port = BindLoopback(fd, false, 0) ? LocalPort(fd) : 0;
  if (port == 0) ADD_FAILURE() << "FreePort: bind: " << LastRawErrorText();
  CloseSocket(fd);
  return port;
}

namespace {

// A socket bound to the family's loopback address on port without listening, or kNoSocket;
// inUse tells whether another socket held the port.
int HoldPort(bool ipv6, int port, bool& inUse) {
  inUse = false;
  const int fd = OpenStreamSocket(ipv6, false);
  if (fd == kNoSocket) return kNoSocket;
  if (BindLoopback(fd, ipv6, port)) return fd;
  inUse = LastRawFault() == rfAddressInUse;
  CloseSocket(fd);
  return kNoSocket;
}

constexpr int kRefusingPortAttempts = 200;
constexpr int kRefusingPortSpan = 8000;

}  // namespace

// The port comes from just below the ephemeral range: no FreePort of a server launcher and no
// connect's source port is ever drawn from there, so the held port cannot meet either.
RefusingPort::RefusingPort() {
  const int high = EphemeralPortLow();
  const int low = std::max(1025, high - kRefusingPortSpan);
  std::minstd_rand pick(std::random_device{}());
  for (int attempt = 0; attempt < kRefusingPortAttempts; ++attempt) {
    const int port = low + static_cast<int>(pick() % static_cast<unsigned>(high - low));
    bool inUse = false;
    const int ipv4 = HoldPort(false, port, inUse);
    if (ipv4 == kNoSocket) continue;  // another test holds it
    const int ipv6 = HoldPort(true, port, inUse);
    if (ipv6 == kNoSocket && inUse) {
      CloseSocket(ipv4);
      continue;
    }
    // Without IPv6 loopback there is nothing to hold there.
    port_ = port;
    ipv4_ = ipv4;
    ipv6_ = ipv6;
    return;
  }
  ADD_FAILURE() << "RefusingPort: no port free on the loopback addresses below " << high;
}

RefusingPort::~RefusingPort() {
  if (ipv4_ != kNoSocket) CloseSocket(ipv4_);
  if (ipv6_ != kNoSocket) CloseSocket(ipv6_);
}

bool WaitForPort(int port, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string error;
    const int fd = ConnectLoopback(port, MillisecondsLeft(deadline), error);
    if (fd != kNoSocket) {
      CloseSocket(fd);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPortProbeInterval);
  }
}

LoopbackClient::LoopbackClient(int port, int timeoutMs) {
  std::string error;
  fd_ = ConnectLoopback(port, timeoutMs, error);
  if (fd_ == kNoSocket) {
    ADD_FAILURE() << "LoopbackClient: cannot connect to 127.0.0.1:" << port << ": " << error;
  }
}

LoopbackClient::~LoopbackClient() {
  Close();
}

bool LoopbackClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const long sent = fd_ == kNoSocket ? -1 : SendSome(fd_, bytes.data(), bytes.size());
    if (sent < 0 && LastRawFault() == rfInterrupted) continue;
    if (sent < 0) {
      ADD_FAILURE() << "LoopbackClient: send failed: " << LastRawErrorText();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackClient::ReadSome(int timeoutMs) {
  if (fd_ == kNoSocket || peerClosed_ || peerReset_) return false;
  RawPoll p{fd_, kPollIn, 0};
  if (PollSockets(&p, 1, timeoutMs) <= 0) return false;
  char buffer[16384];
  long got;
  do {
    got = ReceiveSome(fd_, buffer, sizeof buffer);
  } while (got < 0 && LastRawFault() == rfInterrupted);
  if (got > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0) {
    peerClosed_ = true;
  } else if (LastRawFault() == rfReset) {
    peerReset_ = true;
  }
  return false;
}

std::string LoopbackClient::TakePending(std::size_t n) {
  std::string taken = pending_.substr(0, n);
  pending_.erase(0, n);
  return taken;
}

std::string LoopbackClient::ReadUntilClose(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadSome(MillisecondsLeft(deadline))) {
  }
  if (!peerClosed_ && !peerReset_) {
    ADD_FAILURE() << "LoopbackClient: the peer did not close within " << timeoutMs
                  << " ms; read so far: \"" << Printable(pending_) << "\"";
  }
  return TakePending(pending_.size());
}

std::string LoopbackClient::ReadBytes(std::size_t n, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pending_.size() < n && ReadSome(MillisecondsLeft(deadline))) {
  }
  if (pending_.size() < n) {
    ADD_FAILURE() << "LoopbackClient: wanted " << n << " bytes, got " << pending_.size() << ": \""
                  << Printable(pending_) << "\"";
  }
  return TakePending(n);
}

std::string LoopbackClient::ReadUntil(std::string_view delimiter, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t at;
  while ((at = pending_.find(delimiter)) == std::string::npos &&
         ReadSome(MillisecondsLeft(deadline))) {
  }
  if (at == std::string::npos) {
    ADD_FAILURE() << "LoopbackClient: no \"" << Printable(delimiter) << "\" in \""
                  << Printable(pending_) << "\"";
    return TakePending(pending_.size());
  }
  return TakePending(at + delimiter.size());
}

void LoopbackClient::ShutdownWrite() {
  if (fd_ != kNoSocket) test::ShutdownWrite(fd_);
}

void LoopbackClient::Close() {
  if (fd_ != kNoSocket) CloseSocket(fd_);
  fd_ = kNoSocket;
}

}  // namespace proxytest::test
