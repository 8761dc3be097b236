#include "discovery/proxy_candidate.h"

#include "message/host_port.h"
#include "platform/text.h"

namespace proxytest {

namespace {

struct TSchemeKind {
  const char* Scheme;
  TProxyKind Kind;
  int32_t DefaultPort;
};

// curl's rules: socks5 looks the target up here and sends its address, socks5h leaves the
// name to the SOCKS server.
constexpr TSchemeKind kProxySchemes[] = {
    {"http", pkHttp, kDefaultHttpProxyPort},
    {"https", pkHttps, kDefaultHttpsProxyPort},
    {"socks4", pkSocks4, kDefaultSocksProxyPort},
    {"socks4a", pkSocks4A, kDefaultSocksProxyPort},
    {"socks5", pkSocks5Local, kDefaultSocksProxyPort},
    {"socks5h", pkSocks5, kDefaultSocksProxyPort},
    {"socks", pkSocks5, kDefaultSocksProxyPort},
};

struct TPacKeyword {
  const char* Keyword;
  TProxyKind Kind;
  int32_t DefaultPort;
};

constexpr TPacKeyword kPacKeywords[] = {
    {"PROXY", pkHttp, kDefaultPacProxyPort},      {"HTTP", pkHttp, kDefaultPacProxyPort},
    {"HTTPS", pkHttps, kDefaultHttpsProxyPort},   {"SOCKS", pkSocks4, kDefaultSocksProxyPort},
    {"SOCKS4", pkSocks4, kDefaultSocksProxyPort}, {"SOCKS5", pkSocks5, kDefaultSocksProxyPort},
};

bool IsIpv6Literal(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The user info of a proxy URL is percent-encoded, as curl reads it: "%40" is "@", "%3A" is
// ":". A "%" without two hex digits stays as it is; a control character is refused, since it
// could end a header line.
std::string PercentDecoded(std::string_view text, const std::string& origin, const char* what) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  for (const char c : decoded) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw EProxyDiscoveryError(origin + ": the " + what +
                                 " holds a control character once percent-decoded");
    }
  }
  return decoded;
}

}  // namespace

std::string ProxyCandidateText(const TProxyCandidate& candidate) {
  const char* keyword = "PROXY";
  switch (candidate.Kind) {
    case pkDirect:
      return "DIRECT";
    case pkHttp:
      keyword = "PROXY";
      break;
    case pkHttps:
      keyword = "HTTPS";
      break;
    case pkSocks4:
      keyword = "SOCKS4";
      break;
    case pkSocks4A:
      keyword = "SOCKS4A";
      break;
    case pkSocks5:
    case pkSocks5Local:
      keyword = "SOCKS5";
      break;
  }
  std::string host = IsIpv6Literal(candidate.Host) ? "[" + candidate.Host + "]" : candidate.Host;
  std::string text = std::string(keyword) + " " + host + ":" + std::to_string(candidate.Port);
  if (candidate.Kind == pkSocks5Local) text += ", names resolved here";
  return text;
}

std::string FindingWayText(const TProxyFinding& finding, const TProxyCandidate& candidate) {
  return ProxyCandidateText(candidate) + (finding.Fallback ? " (fallback)" : "");
}

void SplitHostPort(std::string_view text, int32_t default_port, const std::string& origin,
                   std::string& host, int32_t& port) {
  const THostPort parts = ReadHostPort(text);
  switch (parts.Fault) {
    case hfUnclosedBracket:
      throw EProxyDiscoveryError(origin + ": unclosed \"[\" in \"" + std::string(text) + "\"");
    case hfAfterBracket:
      throw EProxyDiscoveryError(origin + ": bad address \"" + std::string(text) + "\"");
    case hfNone:
      break;
  }
  host = parts.Host;
  port = default_port;
  // "host:" names no port: the default stands.
  if (parts.Port && !parts.Port->empty()) {
    const std::optional<int32_t> value = PortNumber(*parts.Port);
    if (!value) throw EProxyDiscoveryError(origin + ": bad port \"" + *parts.Port + "\"");
    port = *value;
  }
  if (host.empty())
    throw EProxyDiscoveryError(origin + ": no host in \"" + std::string(text) + "\"");
}

TProxyCandidate ParseProxyValue(std::string_view value, const std::string& origin) {
  std::string_view rest = value;
  TProxyCandidate candidate;
  candidate.Kind = pkHttp;
  int32_t default_port = kDefaultHttpProxyPort;
  if (size_t separator = rest.find("://"); separator != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, separator);
    bool known = false;
    for (const TSchemeKind& entry : kProxySchemes) {
      if (platform::SameText(scheme, entry.Scheme)) {
        candidate.Kind = entry.Kind;
        default_port = entry.DefaultPort;
        known = true;
        break;
      }
    }
    if (!known) {
      throw EProxyDiscoveryError(origin + ": unsupported proxy scheme \"" + std::string(scheme) +
                                 "\"");
    }
    rest = rest.substr(separator + 3);
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = rest.substr(0, at);
    size_t colon = credentials.find(':');
    candidate.Username = PercentDecoded(credentials.substr(0, colon), origin, "user name");
    if (colon != std::string_view::npos)
      candidate.Password = PercentDecoded(credentials.substr(colon + 1), origin, "password");
    rest = rest.substr(at + 1);
  }
  SplitHostPort(rest, default_port, origin, candidate.Host, candidate.Port);
  return candidate;
}

std::string ShownPacText(std::string_view text) {
  if (text.size() <= kMaxPacTextShown) return std::string(text);
  return std::string(text.substr(0, kMaxPacTextShown)) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

std::vector<TProxyCandidate> ParsePacAnswer(std::string_view answer, size_t* left_out) {
  std::vector<TProxyCandidate> candidates;
  size_t skipped = 0;
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find(';', start);
    if (end == std::string_view::npos) end = answer.size();
    const std::string_view piece = answer.substr(start, end - start);
    start = end + 1;
    if (platform::TrimmedView(piece).empty()) continue;
    if (candidates.size() == kMaxPacCandidates) {
      ++skipped;  // only counted: the entries past the bound are not read
      continue;
    }
    std::string entry = platform::Trim(piece);
    size_t blank = entry.find_first_of(" \t");
    std::string keyword = entry.substr(0, blank);
    if (platform::SameText(keyword, "DIRECT") && blank == std::string::npos) {
      candidates.push_back(TProxyCandidate{});
      continue;
    }
    const TPacKeyword* found = nullptr;
    for (const TPacKeyword& known : kPacKeywords) {
      if (platform::SameText(keyword, known.Keyword)) found = &known;
    }
    if (found == nullptr || blank == std::string::npos) {
      throw EProxyDiscoveryError("PAC answer: cannot read \"" + ShownPacText(entry) + "\"");
    }
    TProxyCandidate candidate;
    candidate.Kind = found->Kind;
    SplitHostPort(platform::Trim(entry.substr(blank)), found->DefaultPort, "PAC answer",
                  candidate.Host, candidate.Port);
    candidates.push_back(candidate);
  }
  if (left_out != nullptr) *left_out = skipped;
  return candidates;
}

}  // namespace proxytest
