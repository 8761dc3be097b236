#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace proxytest {

// A proxy setting that cannot be used: a value of an unknown scheme, a bad port, a PAC file that
// cannot be fetched or evaluated. The message names where the value came from.
class EProxyDiscoveryError : public EException {
 public:
  using EException::EException;
};

// How a found proxy is reached.
enum TProxyKind {
  pkDirect,       // no proxy
  pkHttp,         // HTTP proxy over plain TCP
  pkHttps,        // HTTP proxy reached over TLS
  pkSocks4,       // SOCKS 4, the name resolved here
  pkSocks4A,      // SOCKS 4A, the name resolved by the SOCKS server
  pkSocks5,       // SOCKS 5, the name resolved by the SOCKS server (socks5h://, PAC "SOCKS5")
  pkSocks5Local,  // SOCKS 5, the name resolved here and its address sent (socks5://)
};

// Default ports when a value names none: curl's for proxy URLs, and the PAC conventions.
inline constexpr int32_t kDefaultHttpProxyPort = 1080;
inline constexpr int32_t kDefaultHttpsProxyPort = 443;
inline constexpr int32_t kDefaultSocksProxyPort = 1080;
inline constexpr int32_t kDefaultPacProxyPort = 80;

// One way to reach the service: a proxy (host without brackets, port) or no proxy. Credentials
// given in a proxy URL travel along but never into the text a report shows.
struct TProxyCandidate {
  TProxyKind Kind = pkDirect;
  std::string Host;
  int32_t Port = 0;
  std::string Username;
  std::string Password;

  bool operator==(const TProxyCandidate&) const = default;
};

// What one source of proxy settings found: where it came from, why it applies to the URL, and
// the ways to try, in order (a single DIRECT when the source says no proxy).
struct TProxyFinding {
  std::string Source;
  std::string Reason;
  std::vector<TProxyCandidate> Candidates;
  // DIRECT because the source that applied (a PAC file) could not be used.
  bool Fallback = false;
};

// The text of a way of the finding: ProxyCandidateText, and "DIRECT (fallback)" for a fallback.
std::string FindingWayText(const TProxyFinding& finding, const TProxyCandidate& candidate);

// "DIRECT", "PROXY host:port", "HTTPS host:port", "SOCKS4 host:port", "SOCKS4A host:port",
// "SOCKS5 host:port" ("SOCKS5 host:port, names resolved here" for socks5://); an IPv6 host in
// brackets. Never the credentials.
std::string ProxyCandidateText(const TProxyCandidate& candidate);

// Reads a proxy value the way curl reads its proxy variables: "host", "host:port",
// "[v6]:port", optionally with a scheme ("http://", "https://", "socks4://", "socks4a://",
// "socks5://", "socks5h://") and "user:password@", both percent-decoded; a trailing "/" is
// allowed. Without a scheme the value is an HTTP proxy. `origin` names the value's source in error
// messages.
TProxyCandidate ParseProxyValue(std::string_view value, const std::string& origin);

// Splits "host:port", "[v6]:port", "host" (default port) and a bare IPv6 literal as ReadHostPort
// does; the host comes without brackets. Raises EProxyDiscoveryError naming `origin` for a bad
// bracket, a bad port or no host.
void SplitHostPort(std::string_view text, int32_t default_port, const std::string& origin,
                   std::string& host, int32_t& port);

// Entries taken from one PAC answer: each is a connect to try, so an answer of a million entries
// would keep a call trying for hours; browsers give up long before this many.
inline constexpr size_t kMaxPacCandidates = 32;
// How much of a PAC answer or entry a message quotes.
inline constexpr size_t kMaxPacTextShown = 256;

// Reads the answer of FindProxyForURL: entries separated by ";", each "DIRECT", "PROXY h:p",
// "HTTP h:p", "HTTPS h:p", "SOCKS h:p", "SOCKS4 h:p" or "SOCKS5 h:p" (keywords without regard
// to case), in order; the first kMaxPacCandidates of them, the number of further entries left
// out in *left_out when given. Raises EProxyDiscoveryError for an entry it cannot read.
std::vector<TProxyCandidate> ParsePacAnswer(std::string_view answer, size_t* left_out = nullptr);

// A PAC text for a message: as it is up to kMaxPacTextShown bytes, else its start, "..." and
// its length.
std::string ShownPacText(std::string_view text);

}  // namespace proxytest
