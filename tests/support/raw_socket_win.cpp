#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <vector>

#include "tests/support/raw_socket.h"

namespace proxytest::test {
namespace {

// Winsock is started once for the fixtures' own sockets, before the first of them.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET Native(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

std::string ErrorText(int code) {
  char* text = nullptr;
  FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.pop_back();
  return "Winsock error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace

TRawFault LastRawFault() {
  switch (WSAGetLastError()) {
    case 0:
      return rfNone;
    case WSAEINTR:
      return rfInterrupted;
    case WSAEWOULDBLOCK:
      // A non-blocking connect in progress is WSAEWOULDBLOCK, as Microsoft's connect page says.
      return rfWouldBlock;
    case WSAEINPROGRESS:
      return rfInProgress;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return rfReset;
    case WSAEADDRINUSE:
    case WSAEACCES:  // a port another socket holds exclusively
      return rfAddressInUse;
    default:
      return rfOther;
  }
}

std::string LastRawErrorText() {
  return ErrorText(WSAGetLastError());
}

int OpenStreamSocket(bool ipv6, bool nonBlocking) {
  StartWinsock();
  SOCKET s = WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  const int fd = static_cast<int>(s);
  if (nonBlocking) SetBlocking(fd, false);
  return fd;
}

void CloseSocket(int fd) {
  const int saved = WSAGetLastError();  // callers report the error of the call before
  closesocket(Native(fd));
  WSASetLastError(saved);
}

void SetBlocking(int fd, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ioctlsocket(Native(fd), FIONBIO, &nonBlocking);
}

void SetIoTimeouts(int fd, int ms) {
  const DWORD timeout = static_cast<DWORD>(ms);  // Winsock takes milliseconds, not a timeval
  setsockopt(Native(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  setsockopt(Native(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

void SetAbortiveClose(int fd) {
  linger abort{1, 0};
  setsockopt(Native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
             sizeof abort);
}

bool BindLoopback(int fd, bool ipv6, int port) {
  sockaddr_storage storage{};
  int length = 0;
  if (ipv6) {
    DWORD only = 1;
    setsockopt(Native(fd), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
               sizeof only);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(static_cast<u_short>(port));
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<u_short>(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  // Windows lets a second socket bind a port another one holds only with SO_REUSEADDR, which
  // no fixture sets; SO_EXCLUSIVEADDRUSE keeps other programs' sockets off it as well.
  BOOL exclusive = TRUE;
  setsockopt(Native(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  return bind(Native(fd), reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

bool ListenOn(int fd) {
  return listen(Native(fd), SOMAXCONN) == 0;
}

int LocalPort(int fd) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (getsockname(Native(fd), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

int AcceptNonBlocking(int listenFd) {
  SOCKET s = accept(Native(listenFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // An accepted socket takes the listening socket's properties, non-blocking mode among them
  // (Microsoft's accept page); set it anyway, and keep it from programs the test starts.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  const int fd = static_cast<int>(s);
  SetBlocking(fd, false);
  return fd;
}

bool ConnectSucceeded(int fd, std::string& error) {
  int code = 0;
  int length = sizeof code;
  if (getsockopt(Native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
    code = WSAGetLastError();
  if (code != 0) error = ErrorText(code);
  return code == 0;
}

int ConnectLoopback(int port, int timeoutMs, std::string& error) {
  const int fd = OpenStreamSocket(false, true);
  if (fd == kNoSocket) {
    error = LastRawErrorText();
    return kNoSocket;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(Native(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
    // A refused connect shows as POLLERR (or POLLHUP) with SO_ERROR set, not as writable.
    RawPoll p{fd, kPollOut, 0};
    const int ready = PollSockets(&p, 1, timeoutMs);
    if (ready == 0) {
      error = ErrorText(WSAETIMEDOUT);
    } else if (ready > 0) {
      connected = ConnectSucceeded(fd, error);
    } else {
      error = LastRawErrorText();
    }
  } else if (!connected) {
    error = LastRawErrorText();
  }
  if (!connected) {
    closesocket(Native(fd));
    return kNoSocket;
  }
  SetBlocking(fd, true);
  return fd;
}

long SendSome(int fd, const char* data, std::size_t size) {
  return send(Native(fd), data, static_cast<int>(size), 0);
}

long ReceiveSome(int fd, char* data, std::size_t size) {
  return recv(Native(fd), data, static_cast<int>(size), 0);
}

void ShutdownWrite(int fd) {
  shutdown(Native(fd), SD_SEND);
}

void ShutdownBoth(int fd) {
  shutdown(Native(fd), SD_BOTH);
}

int PollSockets(RawPoll* polls, std::size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> native(count);
  for (std::size_t i = 0; i < count; ++i) {
    // WSAPoll skips an entry whose fd is negative (INVALID_SOCKET), as poll does.
    native[i].fd = polls[i].fd == kNoSocket ? INVALID_SOCKET : Native(polls[i].fd);
    native[i].events = static_cast<short>(((polls[i].events & kPollIn) ? POLLRDNORM : 0) |
                                          ((polls[i].events & kPollOut) ? POLLWRNORM : 0));
  }
  const int ready = WSAPoll(native.data(), static_cast<ULONG>(native.size()), timeoutMs);
  for (std::size_t i = 0; i < count; ++i) {
    const short r = ready < 0 ? 0 : native[i].revents;
    polls[i].revents = static_cast<short>(((r & (POLLRDNORM | POLLRDBAND)) ? kPollIn : 0) |
                                          ((r & POLLWRNORM) ? kPollOut : 0) |
                                          ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kPollEnd : 0));
    // A peer's close is POLLHUP for WSAPoll, where poll also gives POLLIN: a read then sees
    // the end of stream either way.
    if (r & POLLHUP) polls[i].revents |= kPollIn;
  }
  return ready == SOCKET_ERROR ? -1 : ready;
}

// The pair: a listener on loopback port 0, connected to and accepted at once, then closed.
RawWake::RawWake() {
  const int listener = OpenStreamSocket(false, false);
  if (listener == kNoSocket) return;
  if (BindLoopback(listener, false, 0) && ListenOn(listener)) {
    std::string error;
    const int writeSide = ConnectLoopback(LocalPort(listener), 5000, error);
    SOCKET readSide =
        writeSide == kNoSocket ? INVALID_SOCKET : accept(Native(listener), nullptr, nullptr);
    if (readSide != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(readSide), HANDLE_FLAG_INHERIT, 0);
      read_ = static_cast<int>(readSide);
      write_ = writeSide;
    } else if (writeSide != kNoSocket) {
      CloseSocket(writeSide);
    }
  }
  CloseSocket(listener);
}

RawWake::~RawWake() {
  for (int fd : {read_, write_}) {
    if (fd != kNoSocket) closesocket(Native(fd));
  }
}

void RawWake::Signal() {
  if (write_ != kNoSocket) send(Native(write_), "x", 1, 0);
}

// Below this lie neither Windows' dynamic ports (49152 up, Microsoft's default since Vista) nor
// those of Linux (32768 up), which Wine's sockets are and take their ports from.
int EphemeralPortLow() {
  return 32768;
}

}  // namespace proxytest::test
