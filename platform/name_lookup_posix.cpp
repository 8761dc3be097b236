#include <netdb.h>

#include <cerrno>

#include "platform/name_lookup.h"

namespace proxytest::platform {

int TNameLookup::SystemLookup(const std::string& host, int family, addrinfo*& found,
                              int& system_error) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  errno = 0;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  system_error = errno;
  return code;
}

void TNameLookup::SystemRelease(addrinfo* answer) {
  freeaddrinfo(answer);
}

}  // namespace proxytest::platform
