#include "discovery/no_proxy.h"

#include <array>
#include <cstring>

#include "platform/ip_address_text.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// An address in network order; Size 4 or 16, 0 when the text is no address.
using TAddressBytes = platform::TIpAddressBytes;

TAddressBytes ReadAddress(const std::string& text) {
  return platform::IpAddressBytes(text);
}

std::string WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

std::string NormalName(std::string_view name) {
  std::string folded = platform::LowerCase(name);
  while (!folded.empty() && folded.back() == '.')
    folded.pop_back();
  return folded;
}

// Splits a port off the entry: "name:port", "[v6]:port"; a bare IPv6 literal has none.
void SplitEntryPort(std::string_view entry, std::string& host, std::optional<int32_t>& port) {
  port.reset();
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    host = std::string(entry.substr(1, close == std::string_view::npos ? entry.npos : close - 1));
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      port = platform::TryStrToInt(entry.substr(close + 2));
      if (!port) port = -1;  // an unreadable port matches nothing
    } else if (close != std::string_view::npos && close + 1 < entry.size() &&
               entry[close + 1] == '/') {
      host += std::string(entry.substr(close + 1));  // "[fd00::]/8"
    }
    return;
  }
  size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = std::string(entry.substr(0, colon));
    port = platform::TryStrToInt(entry.substr(colon + 1));
    if (!port) port = -1;
    return;
  }
  host = std::string(entry);
}

bool InNetwork(const std::string& network, const TAddressBytes& target) {
  size_t slash = network.find('/');
  TAddressBytes base = ReadAddress(network.substr(0, slash));
  std::optional<int32_t> bits = platform::TryStrToInt(network.substr(slash + 1));
  if (base.Size == 0 || base.Size != target.Size || !bits || *bits < 0 ||
      *bits > static_cast<int32_t>(base.Size * 8)) {
    return false;
  }
  size_t whole = static_cast<size_t>(*bits) / 8;
  if (std::memcmp(base.Bytes.data(), target.Bytes.data(), whole) != 0) return false;
  int rest = *bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (base.Bytes[whole] & mask) == (target.Bytes[whole] & mask);
}

bool EntryMatches(const std::string& entry, const std::string& host, int32_t port) {
  std::string entry_host;
  std::optional<int32_t> entry_port;
  SplitEntryPort(entry, entry_host, entry_port);
  if (entry_port && *entry_port != port) return false;
  if (entry_host == "*") return true;

  TAddressBytes target = ReadAddress(host);
  if (entry_host.find('/') != std::string::npos) return InNetwork(entry_host, target);
  TAddressBytes address = ReadAddress(entry_host);
  if (address.Size != 0) {
    return address.Size == target.Size &&
           std::memcmp(address.Bytes.data(), target.Bytes.data(), address.Size) == 0;
  }
  if (target.Size != 0) return false;  // a name never matches an address

  std::string name = NormalName(entry_host);
  if (name.rfind("*", 0) == 0) name.erase(0, 1);
  if (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.empty()) return false;
  std::string target_name = NormalName(host);
  if (target_name == name) return true;
  return target_name.size() > name.size() &&
         target_name.compare(target_name.size() - name.size(), name.size(), name) == 0 &&
         target_name[target_name.size() - name.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> MatchNoProxy(std::string_view list, std::string_view host,
                                        int32_t port) {
  std::string target = WithoutBrackets(host);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = platform::Trim(list.substr(start, end - start));
    start = end + 1;
    if (!entry.empty() && EntryMatches(entry, target, port)) return entry;
  }
  return std::nullopt;
}

}  // namespace proxytest
