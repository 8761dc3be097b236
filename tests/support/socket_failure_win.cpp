#include <winsock2.h>

#include <cerrno>
#include <utility>

#include "tests/support/socket_failure.h"

namespace proxytest::test {

namespace {

// The names the fakes fail with, as Winsock numbers them.
constexpr std::pair<int, int> kWinsockCodes[] = {
    {ECONNRESET, WSAECONNRESET}, {ECONNABORTED, WSAECONNABORTED},
    {ENOBUFS, WSAENOBUFS},       {EWOULDBLOCK, WSAEWOULDBLOCK},
    {ETIMEDOUT, WSAETIMEDOUT},   {ECONNREFUSED, WSAECONNREFUSED},
    {EINTR, WSAEINTR},
};

}  // namespace

void SetSocketFailure(int errno_value) {
  int code = errno_value;
  for (const auto& [name, winsock_code] : kWinsockCodes) {
    if (name == errno_value) code = winsock_code;
  }
  WSASetLastError(code);
}

}  // namespace proxytest::test
