#pragma once

#include <cstdint>
#include <string>

#include "stack/socket_api.h"
#include "stack/stack.h"

// Socket addresses as both stacks take them apart and put them together: the BSD and the
// Winsock structures agree here, so one reading serves both.
namespace proxytest {

// Owns the answer of getaddrinfo.
struct TAddressInfo {
  addrinfo* list = nullptr;
  TAddressInfo() = default;
  TAddressInfo(const TAddressInfo&) = delete;
  TAddressInfo& operator=(const TAddressInfo&) = delete;
  ~TAddressInfo() {
    if (list != nullptr) freeaddrinfo(list);
  }
};

// A socket address of either family and its length.
struct TSocketAddress {
  sockaddr_storage Storage{};
  socklen_t Length = sizeof(sockaddr_storage);
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Storage); }
  int Family() const { return Storage.ss_family; }
};

TAddressBytes BytesOf(const sockaddr_in& address);
std::string Ipv6Text(const in6_addr& address);
int32_t PortOf(const TSocketAddress& address);
// The socket address of an IP text (IPv6 when it has a colon, brackets allowed) and port;
// false for an IPv6 text that is no address. An IPv4 text goes through the stack's
// TextToAddress, so its conversion rules and errors stay the stack's.
bool FillSocketAddress(TStack& stack, const std::string& ip, int32_t port, TSocketAddress& address);
// The IP text of a socket address, IPv4 through the stack's AddressToText.
std::string TextOf(TStack& stack, const TSocketAddress& address);

}  // namespace proxytest
