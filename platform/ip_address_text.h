#pragma once

#include <array>
#include <cstddef>
#include <string>

// IP address literals and their bytes in network order (inet_pton and inet_ntop; ws2tcpip.h
// on Windows).
namespace proxytest::platform {

struct TIpAddressBytes {
  std::array<unsigned char, 16> Bytes{};
  size_t Size = 0;  // 4 for IPv4, 16 for IPv6, 0 when the text was neither
};

TIpAddressBytes IpAddressBytes(const std::string& text);
// "192.0.2.1" or "2001:db8::1" for 4 or 16 bytes; empty for any other size.
std::string IpAddressText(const unsigned char* bytes, size_t size);

}  // namespace proxytest::platform
