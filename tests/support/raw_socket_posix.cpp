#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/raw_socket.h"

namespace proxytest::test {

TRawFault LastRawFault() {
  switch (errno) {
    case 0:
      return rfNone;
    case EINTR:
      return rfInterrupted;
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
      return rfWouldBlock;
    case EINPROGRESS:
      return rfInProgress;
    case ECONNRESET:
    case ECONNABORTED:
      return rfReset;
    case EADDRINUSE:
      return rfAddressInUse;
    default:
      return rfOther;
  }
}

std::string LastRawErrorText() {
  return std::strerror(errno);
}

int OpenStreamSocket(bool ipv6, bool nonBlocking) {
  return socket(ipv6 ? AF_INET6 : AF_INET,
                SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

void CloseSocket(int fd) {
  const int saved = errno;  // callers report the error of the call before
  close(fd);
  errno = saved;
}

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void SetIoTimeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetAbortiveClose(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool BindLoopback(int fd, bool ipv6, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    int only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  return bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

bool ListenOn(int fd) {
  return listen(fd, SOMAXCONN) == 0;
}

int LocalPort(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

int AcceptNonBlocking(int listenFd) {
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool ConnectSucceeded(int fd, std::string& error) {
  int code = 0;
  socklen_t length = sizeof code;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
  if (code != 0) error = std::strerror(code);
  return code == 0;
}

int ConnectLoopback(int port, int timeoutMs, std::string& error) {
  int fd = OpenStreamSocket(false, true);
  if (fd < 0) {
    error = LastRawErrorText();
    return kNoSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    RawPoll p{fd, kPollOut, 0};
    const int ready = PollSockets(&p, 1, timeoutMs);
    if (ready == 0) {
      error = std::strerror(ETIMEDOUT);
    } else if (ready > 0) {
      connected = ConnectSucceeded(fd, error);
    } else {
      error = LastRawErrorText();
    }
  } else if (!connected) {
    error = LastRawErrorText();
  }
  if (!connected) {
    close(fd);
    return kNoSocket;
  }
  SetBlocking(fd, true);
  return fd;
}

long SendSome(int fd, const char* data, std::size_t size) {
  return send(fd, data, size, MSG_NOSIGNAL);
}

long ReceiveSome(int fd, char* data, std::size_t size) {
  return recv(fd, data, size, 0);
}

void ShutdownWrite(int fd) {
  shutdown(fd, SHUT_WR);
}

void ShutdownBoth(int fd) {
  shutdown(fd, SHUT_RDWR);
}

int PollSockets(RawPoll* polls, std::size_t count, int timeoutMs) {
  std::vector<pollfd> native(count);
  for (std::size_t i = 0; i < count; ++i) {
    native[i].fd = polls[i].fd;
    native[i].events = static_cast<short>(((polls[i].events & kPollIn) ? POLLIN : 0) |
                                          ((polls[i].events & kPollOut) ? POLLOUT : 0));
  }
  int ready;
  do {
    ready = poll(native.data(), native.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  for (std::size_t i = 0; i < count; ++i) {
    const short r = native[i].revents;
    polls[i].revents =
        static_cast<short>(((r & POLLIN) ? kPollIn : 0) | ((r & POLLOUT) ? kPollOut : 0) |
                           ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kPollEnd : 0));
  }
  return ready;
}

RawWake::RawWake() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  read_ = fds[0];
  write_ = fds[1];
}

RawWake::~RawWake() {
  for (int fd : {read_, write_}) {
    if (fd >= 0) close(fd);
  }
}

void RawWake::Signal() {
  if (write_ < 0) return;
  char wake = 'x';
  while (write(write_, &wake, 1) < 0 && errno == EINTR) {
  }
}

int EphemeralPortLow() {
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  return low;
}

}  // namespace proxytest::test
