#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/name_lookup.h"

namespace proxytest::platform {

// Windows' getaddrinfo returns the Windows Sockets code itself (WSAHOST_NOT_FOUND, ...), and
// WSAGetLastError holds the same; both are handed on as they come.
int TNameLookup::SystemLookup(const std::string& host, int family, addrinfo*& found,
                              int& system_error) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  system_error = code == 0 ? 0 : WSAGetLastError();
  return code;
}

void TNameLookup::SystemRelease(addrinfo* answer) {
  freeaddrinfo(answer);
}

}  // namespace proxytest::platform
