#include <arpa/inet.h>

#include "platform/ip_address_text.h"

namespace proxytest::platform {

TIpAddressBytes IpAddressBytes(const std::string& text) {
  TIpAddressBytes address;
  if (inet_pton(AF_INET, text.c_str(), address.Bytes.data()) == 1) {
    address.Size = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), address.Bytes.data()) == 1) {
    address.Size = 16;
  }
  return address;
}

std::string IpAddressText(const unsigned char* bytes, size_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = size == 4 ? AF_INET : size == 16 ? AF_INET6 : 0;
  if (family == 0 || inet_ntop(family, bytes, text, sizeof text) == nullptr) return std::string();
  return text;
}

}  // namespace proxytest::platform
