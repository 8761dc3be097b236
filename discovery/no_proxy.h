#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace proxytest {

// Looks the target up in a list of hosts that are reached without a proxy, as curl reads
// no_proxy and the desktops their ignore lists. Entries are separated by commas (blanks around
// them are dropped):
//   "*"                   every host;
//   "example.com", ".example.com", "*.example.com"
//                         the name and every name below it (case folded, a final dot ignored);
//   "192.168.0.5", "::1", "[::1]"
//                         that address, only when the target is written as an address;
//   "10.0.0.0/8", "fd00::/8"
//                         every address of the network;
//   any of these with ":port" ("[v6]:port" for IPv6) only for that port.
// Returns the first entry that matches, as written, or nothing.
std::optional<std::string> MatchNoProxy(std::string_view list, std::string_view host, int32_t port);

}  // namespace proxytest
