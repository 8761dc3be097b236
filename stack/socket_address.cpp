#include "stack/socket_address.h"

#include <cstring>

namespace proxytest {

TAddressBytes BytesOf(const sockaddr_in& address) {
  TAddressBytes bytes{};
  std::memcpy(bytes.data(), &address.sin_addr, bytes.size());
  return bytes;
}

std::string Ipv6Text(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}

int32_t PortOf(const TSocketAddress& address) {
  if (address.Family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_port);
}

bool FillSocketAddress(TStack& stack, const std::string& ip, int32_t port,
                       TSocketAddress& address) {
  address = TSocketAddress{};
  if (TStack::FamilyOf(ip) == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.Storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    address.Length = sizeof(sockaddr_in6);
    return inet_pton(AF_INET6, TStack::WithoutBrackets(ip).c_str(), &v6->sin6_addr) == 1;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  if (!ip.empty()) {
    const TAddressBytes bytes = stack.PackAddress(ip);
    std::memcpy(&v4->sin_addr, bytes.data(), bytes.size());
  }
  address.Length = sizeof(sockaddr_in);
  return true;
}

std::string TextOf(TStack& stack, const TSocketAddress& address) {
  if (address.Family() == AF_INET6) {
    return Ipv6Text(reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr);
  }
  return stack.AddressToText(BytesOf(*reinterpret_cast<const sockaddr_in*>(&address.Storage)));
}

}  // namespace proxytest
