#pragma once

#include <cstdint>
#include <string>

#include "platform/connection_errors.h"
#include "platform/exception.h"

namespace proxytest {

// Windows Sockets error codes the system's callers name. Every socket failure carries one of
// these codes (as Winsock gives them, or mapped from errno), so messages and ignorable-code
// lists read the same on every platform. The Winsock headers define the same names as macros
// of the same values; where they came first, theirs are used.
#if !defined(WSAEINTR)
constexpr int32_t WSAEINTR = 10004;
constexpr int32_t WSAEBADF = 10009;
constexpr int32_t WSAEMFILE = 10024;
constexpr int32_t WSAEWOULDBLOCK = 10035;
constexpr int32_t WSAEINPROGRESS = 10036;
constexpr int32_t WSAENOTSOCK = 10038;
constexpr int32_t WSAEADDRINUSE = 10048;
constexpr int32_t WSAENETUNREACH = 10051;
constexpr int32_t WSAECONNABORTED = 10053;
constexpr int32_t WSAECONNRESET = 10054;
constexpr int32_t WSAENOBUFS = 10055;
constexpr int32_t WSAENOTCONN = 10057;
constexpr int32_t WSAESHUTDOWN = 10058;
constexpr int32_t WSAETIMEDOUT = 10060;
constexpr int32_t WSAECONNREFUSED = 10061;
constexpr int32_t WSAEHOSTUNREACH = 10065;
constexpr int32_t WSAHOST_NOT_FOUND = 11001;
constexpr int32_t WSATRY_AGAIN = 11002;
constexpr int32_t WSANO_RECOVERY = 11003;
constexpr int32_t WSANO_DATA = 11004;
#endif

// Whether a code is one of a failed name look-up's: host not found, try again, no recovery,
// no data.
constexpr bool IsLookupError(int32_t code) {
  return code >= WSAHOST_NOT_FOUND && code <= WSANO_DATA;
}

// Whether a code says this computer ran out of something (descriptors, buffers) rather than that
// the peer or the network failed: a local failure, whichever step it came in.
constexpr bool IsLocalResourceError(int32_t code) {
  return code == WSAEMFILE || code == WSAENOBUFS;
}

// The fixed English text of a code of the 10004..10066 table; "" for any other code.
std::string SocketErrorTableText(int32_t code);
// "Socket Error # %d\r\n%s" with the code and its text.
std::string FormatSocketError(int32_t code, const std::string& text);

// A checked socket result failed; ErrorCode is the Windows Sockets code.
class ESocketError : public EException {
 public:
  ESocketError(int32_t error_code, std::string message)
      : EException(std::move(message)), ErrorCode(error_code) {}
  int32_t ErrorCode;
};

// The stack could not allocate a socket: "Cannot allocate socket.", followed by the system's
// reason when it has a text ("Cannot allocate socket. Too many open files."). ErrorCode is its
// Windows Sockets code, 0 when none is known.
class EInvalidSocket : public EException {
 public:
  EInvalidSocket() : EException("Cannot allocate socket.") {}
  explicit EInvalidSocket(int32_t error_code)
      : EException(WithReason(error_code)), ErrorCode(error_code) {}
  using EException::EException;
  int32_t ErrorCode = 0;

 private:
  static std::string WithReason(int32_t error_code) {
    const std::string reason = SocketErrorTableText(error_code);
    return reason.empty() ? "Cannot allocate socket." : "Cannot allocate socket. " + reason;
  }
};

class EStackError : public EException {
 public:
  using EException::EException;
};

// Sockets did not start: "Winsock Initialization Error.".
class EStackInitializationFailed : public EStackError {
 public:
  EStackInitializationFailed() : EStackError("Winsock Initialization Error.") {}
  using EStackError::EStackError;
};

// A socket set would exceed 64 handles, or a bad set index: "Set Size Exceeded.".
class EStackSetSizeExceeded : public EStackError {
 public:
  EStackSetSizeExceeded() : EStackError("Set Size Exceeded.") {}
  using EStackError::EStackError;
};

// ServiceToPort found neither a service nor a number: "%s is not a valid service.".
class EInvalidServiceName : public EException {
 public:
  using EException::EException;
};

// Receive or send while the transport is not open: "Disconnected.".
class EClosedSocket : public EException {
 public:
  EClosedSocket() : EException("Disconnected.") {}
  using EException::EException;
};

// A connect with a time-out did not finish in time: "Connect timed out.", or with the step it
// ended named after it, "Connect timed out. (name resolution of host)", and kept as Step.
class EConnectTimeout : public EException {
 public:
  static constexpr const char* kText = "Connect timed out.";

  EConnectTimeout() : EException(kText) {}
  explicit EConnectTimeout(std::string step)
      : EException(TimeoutMessage(kText, step)), Step(std::move(step)) {}

  // The step and peer the message names; empty when it names none.
  std::string Step;
};

// A connect with a time-out failed; the message is the failure's own. ErrorCode is the
// Windows Sockets code of a socket failure, 0 for any other, so that refused, timed out and
// unreachable are told apart without reading the message.
class EConnectException : public EException {
 public:
  EConnectException(int32_t error_code, std::string message)
      : EException(std::move(message)), ErrorCode(error_code) {}
  int32_t ErrorCode;
};

}  // namespace proxytest
