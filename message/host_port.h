#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Proxies written by hand or found in settings: "host", "host:port", "[v6]" and "[v6]:port",
// for the window's field, the command line, batch lines and discovered candidates alike.
namespace proxytest {

enum THostPortFault {
  hfNone,
  hfUnclosedBracket,  // "[" without "]"
  hfAfterBracket,     // something other than ":port" after the "]"
};

struct THostPort {
  THostPortFault Fault = hfNone;
  std::string Host;        // without brackets; may be empty
  bool Bracketed = false;  // an IPv6 literal written in brackets
  // The text after the port's colon, unchecked ("" for a colon with nothing after it); none
  // without a colon.
  std::optional<std::string> Port;

  // The host as written: in brackets when it was.
  std::string HostText() const { return Bracketed ? "[" + Host + "]" : Host; }
};

// Takes host and port apart. One colon separates the port; a text with more colons and no
// brackets is a bare IPv6 literal, all host, which cannot carry a port (RFC 3986, 3.2.2). After a
// fault Host and Port are empty.
THostPort ReadHostPort(std::string_view text);

// A port as proxies are written: decimal digits only, from 1 to 65535.
std::optional<int32_t> PortNumber(std::string_view text);

// A proxy given as "http://" or "https://" (any letter case) before its address, a "/" after it
// allowed: the form the window's field, the command line and batch lines take.
struct TProxyAddress {
  bool HasScheme = false;  // "http://" or "https://" came first
  bool OverTls = false;    // "https://": the proxy is reached over TLS
  // The text after the scheme without its trailing "/"; the whole text without a scheme.
  std::string Rest;
  THostPort Address;  // Rest taken apart
};
TProxyAddress ReadProxyAddress(std::string_view text);

}  // namespace proxytest
