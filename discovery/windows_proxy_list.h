#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/proxy_candidate.h"

namespace proxytest {

// One entry of a Windows proxy server list, ([<scheme>=][<scheme>"://"]<server>[":"<port>]):
// the URL scheme it serves ("http", "https", "socks", ...; empty for every scheme), the way
// it names, and the entry as written.
struct TWindowsProxyEntry {
  std::string ForScheme;
  TProxyCandidate Candidate;
  std::string Text;
};

// Reads a proxy server list as Windows writes it (the Internet Options' manual proxy, a
// WinHTTP answer): entries separated by semicolons or whitespace. A server without a port is
// reached on 80 (443 for "https://", 1080 for "socks="). "DIRECT" stands for no proxy.
// Raises EProxyDiscoveryError naming `origin` for an entry it cannot read.
std::vector<TWindowsProxyEntry> ReadWindowsProxyList(std::string_view list,
                                                     const std::string& origin);

// The entry of a manual setting that serves URLs of `scheme`, as the browsers pick it: the
// scheme's own ("https=..."), else one for every scheme, else the SOCKS proxy ("socks=...").
std::optional<TWindowsProxyEntry> WindowsProxyForScheme(
    const std::vector<TWindowsProxyEntry>& entries, std::string_view scheme);

// Looks the host up in a Windows bypass list: entries separated by semicolons or whitespace,
// each a host name or address with "*" for any run of characters ("*.example.com",
// "10.0.*"), compared without regard to case; "<local>" stands for every host whose name holds
// no period. Returns the first entry that matches, as written.
std::optional<std::string> MatchWindowsBypass(std::string_view list, std::string_view host);

// The ways of a WinHTTP answer (its proxy server list) written as a PAC answer ("PROXY a:1;
// HTTPS b:443; SOCKS4 c:1080; DIRECT"), in order, so that it is read as a PAC answer is.
std::string WindowsListAsPacAnswer(const std::vector<TWindowsProxyEntry>& entries);

}  // namespace proxytest
