#include "message/host_port.h"

#include "platform/text.h"

namespace proxytest {

namespace {

constexpr int32_t kHighestPort = 65535;
constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

bool StartsWithScheme(std::string_view text, std::string_view scheme) {
  return text.size() >= scheme.size() && platform::SameText(text.substr(0, scheme.size()), scheme);
}

THostPort Faulty(THostPortFault fault) {
  THostPort parts;
  parts.Fault = fault;
  return parts;
}

THostPort ReadBracketed(std::string_view text) {
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return Faulty(hfUnclosedBracket);
  const std::string_view after = text.substr(close + 1);
  if (!after.empty() && after.front() != ':') return Faulty(hfAfterBracket);
  THostPort parts;
  parts.Host = std::string(text.substr(1, close - 1));
  parts.Bracketed = true;
  if (!after.empty()) parts.Port = std::string(after.substr(1));
  return parts;
}

}  // namespace

THostPort ReadHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') return ReadBracketed(text);
  THostPort parts;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    parts.Host = std::string(text);
    return parts;
  }
  parts.Host = std::string(text.substr(0, colon));
  parts.Port = std::string(text.substr(colon + 1));
  return parts;
}

std::optional<int32_t> PortNumber(std::string_view text) {
  // Digits only, as in a URI: no sign, no blank, no hexadecimal form.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  int32_t port = 0;
  for (const char digit : text) {
    port = port * 10 + (digit - '0');
    if (port > kHighestPort) return std::nullopt;
  }
  if (port < 1) return std::nullopt;
  return port;
}

TProxyAddress ReadProxyAddress(std::string_view text) {
  TProxyAddress proxy;
  proxy.OverTls = StartsWithScheme(text, kHttpsScheme);
  proxy.HasScheme = proxy.OverTls || StartsWithScheme(text, kHttpScheme);
  std::string_view rest = text;
  if (proxy.HasScheme) {
    rest.remove_prefix(proxy.OverTls ? kHttpsScheme.size() : kHttpScheme.size());
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  }
  proxy.Rest = std::string(rest);
  proxy.Address = ReadHostPort(rest);
  return proxy;
}

}  // namespace proxytest
