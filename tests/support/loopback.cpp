#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace proxytest::test {
namespace {

using Clock = std::chrono::steady_clock;

// Pause between connection attempts while a server process is starting.
constexpr auto kPortProbeInterval = std::chrono::milliseconds(20);

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects with a time-out; returns the descriptor (blocking mode) or -1 with errno set.
int ConnectLoopback(int port, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, timeoutMs);
    if (rc == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (rc > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      errno = error;
      rc = error == 0 ? 0 : -1;
    }
  }
  if (rc != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "FreePort: socket: " << std::strerror(errno);
    return 0;
  }
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  } else {
    ADD_FAILURE() << "FreePort: bind: " << std::strerror(errno);
  }
  close(fd);
  return port;
}

namespace {

// Binds the loopback address of the family on the port without listening: the descriptor, or -1
// with errno set.
int BindLoopback(int family, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    int only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    *reinterpret_cast<sockaddr_in*>(&storage) = LoopbackAddress(port);
    length = sizeof(sockaddr_in);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// The lowest port the kernel hands out for bind(0) and for a connect's source.
int EphemeralLow() {
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  return low;
}

constexpr int kRefusingPortAttempts = 200;
constexpr int kRefusingPortSpan = 8000;

}  // namespace

// The port comes from just below the ephemeral range: no FreePort of a server launcher and no
// connect's source port is ever drawn from there, so the held port cannot meet either.
RefusingPort::RefusingPort() {
  const int high = EphemeralLow();
  const int low = std::max(1025, high - kRefusingPortSpan);
  std::minstd_rand pick(std::random_device{}());
  for (int attempt = 0; attempt < kRefusingPortAttempts; ++attempt) {
    const int port = low + static_cast<int>(pick() % static_cast<unsigned>(high - low));
    const int ipv4 = BindLoopback(AF_INET, port);
    if (ipv4 < 0) continue;  // another test holds it
    const int ipv6 = BindLoopback(AF_INET6, port);
    if (ipv6 < 0 && errno == EADDRINUSE) {
      close(ipv4);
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
  if (ipv4_ >= 0) close(ipv4_);
  if (ipv6_ >= 0) close(ipv6_);
}

bool WaitForPort(int port, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int fd = ConnectLoopback(port, MillisecondsLeft(deadline));
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPortProbeInterval);
  }
}

LoopbackClient::LoopbackClient(int port, int timeoutMs) {
  fd_ = ConnectLoopback(port, timeoutMs);
  if (fd_ < 0) {
    ADD_FAILURE() << "LoopbackClient: cannot connect to 127.0.0.1:" << port << ": "
                  << std::strerror(errno);
  }
}

LoopbackClient::~LoopbackClient() {
  Close();
}

bool LoopbackClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = fd_ < 0 ? -1 : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      ADD_FAILURE() << "LoopbackClient: send failed: " << std::strerror(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool LoopbackClient::ReadSome(int timeoutMs) {
  if (fd_ < 0 || peerClosed_ || peerReset_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[16384];
  ssize_t got;
  do {
    got = recv(fd_, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0) {
    peerClosed_ = true;
  } else if (errno == ECONNRESET) {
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
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void LoopbackClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace proxytest::test
