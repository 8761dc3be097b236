#pragma once

#include <cstddef>
#include <string>

// The socket calls the fixtures make themselves (the scripted server, the loopback client),
// over BSD sockets on POSIX and Winsock on Windows. A socket is an int here: on Windows a
// SOCKET is a kernel handle, and Windows documents that handles fit in 32 bits, so that 32-
// and 64-bit programs can share them (OpenSSL's SSL_set_fd takes the same int).
namespace proxytest::test {

// -1: no socket.
constexpr int kNoSocket = -1;

// What a failed call's error was, as far as the fixtures tell errors apart.
enum TRawFault {
  rfNone,
  rfInterrupted,
  rfWouldBlock,
  rfInProgress,
  rfReset,
  rfAddressInUse,
  rfOther
};

// The calling thread's last socket error: its kind and its text.
TRawFault LastRawFault();
std::string LastRawErrorText();

// A TCP socket (IPv4 or IPv6), not inherited by programs the test starts; kNoSocket on failure.
int OpenStreamSocket(bool ipv6, bool nonBlocking);
void CloseSocket(int fd);
void SetBlocking(int fd, bool blocking);
// Receive and send time-outs of blocking calls; 0: none.
void SetIoTimeouts(int fd, int ms);
// SO_LINGER 0: the close that follows resets the connection.
void SetAbortiveClose(int fd);
// Binds the loopback address of the family (only it: IPV6_V6ONLY for ::1) on port (0: any).
bool BindLoopback(int fd, bool ipv6, int port);
bool ListenOn(int fd);
// The port a bound socket has; 0 on failure.
int LocalPort(int fd);
// A pending connection, non-blocking; kNoSocket with LastRawFault() when there is none.
int AcceptNonBlocking(int listenFd);
// Connects to 127.0.0.1:port within timeoutMs; the socket in blocking mode, or kNoSocket with
// the reason in error.
int ConnectLoopback(int port, int timeoutMs, std::string& error);
// The socket's pending connect result: 0, or the error's text in error.
bool ConnectSucceeded(int fd, std::string& error);
// One send or receive: the byte count, 0 at end of stream (receive), -1 on error.
long SendSome(int fd, const char* data, std::size_t size);
long ReceiveSome(int fd, char* data, std::size_t size);
void ShutdownWrite(int fd);
void ShutdownBoth(int fd);

// poll over sockets: fd kNoSocket is skipped, as POSIX poll and WSAPoll both document.
struct RawPoll {
  int fd = kNoSocket;
  short events = 0;
  short revents = 0;
};
constexpr short kPollIn = 1;   // readable, or the peer closed
constexpr short kPollOut = 2;  // writable
constexpr short kPollEnd = 4;  // error or hang-up (results only)
// As poll: the ready count, 0 on time-out (timeoutMs -1: none), -1 on error; retried when a
// signal interrupts it.
int PollSockets(RawPoll* polls, std::size_t count, int timeoutMs);

// A wake-up that PollSockets can wait on beside sockets: a pipe on POSIX, a loopback socket
// pair on Windows (WSAPoll takes sockets only). Readable once Signal has been called.
class RawWake {
 public:
  RawWake();
  ~RawWake();
  RawWake(const RawWake&) = delete;
  RawWake& operator=(const RawWake&) = delete;

  bool Valid() const { return read_ != kNoSocket; }
  int ReadSide() const { return read_; }
  void Signal();

 private:
  int read_ = kNoSocket;
  int write_ = kNoSocket;
};

// The lowest port the system hands out for bind(0) and for a connect's source.
int EphemeralPortLow();

}  // namespace proxytest::test
