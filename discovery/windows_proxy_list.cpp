#include "discovery/windows_proxy_list.h"

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

namespace {

constexpr int32_t kWindowsProxyPort = 80;

bool IsListSeparator(char c) {
  return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> items;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || IsListSeparator(list[i])) {
      if (i > start) items.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}

TWindowsProxyEntry ReadEntry(std::string_view text, const std::string& origin) {
  TWindowsProxyEntry entry;
  entry.Text = std::string(text);
  std::string_view rest = text;
  if (platform::SameText(rest, "DIRECT")) return entry;
  const size_t equals = rest.find('=');
  if (equals != std::string_view::npos) {
    entry.ForScheme = platform::LowerCase(rest.substr(0, equals));
    rest = rest.substr(equals + 1);
  }
  TProxyKind kind = entry.ForScheme == "socks" ? pkSocks4 : pkHttp;
  int32_t default_port = kind == pkSocks4 ? kDefaultSocksProxyPort : kWindowsProxyPort;
  if (const size_t separator = rest.find("://"); separator != std::string_view::npos) {
    const std::string scheme = platform::LowerCase(rest.substr(0, separator));
    if (scheme == "https") {
      kind = pkHttps;
      default_port = kDefaultHttpsProxyPort;
    } else if (scheme == "socks") {
      kind = pkSocks4;
      default_port = kDefaultSocksProxyPort;
    } else if (scheme != "http") {
      throw EProxyDiscoveryError(origin + ": unknown proxy scheme \"" + scheme + "\" in \"" +
                                 entry.Text + "\"");
    }
    rest = rest.substr(separator + 3);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  entry.Candidate.Kind = kind;
  SplitHostPort(rest, default_port, origin, entry.Candidate.Host, entry.Candidate.Port);
  return entry;
}

}  // namespace

std::vector<TWindowsProxyEntry> ReadWindowsProxyList(std::string_view list,
                                                     const std::string& origin) {
  std::vector<TWindowsProxyEntry> entries;
  for (std::string_view item : SplitList(list))
    entries.push_back(ReadEntry(item, origin));
  return entries;
}

std::optional<TWindowsProxyEntry> WindowsProxyForScheme(
    const std::vector<TWindowsProxyEntry>& entries, std::string_view scheme) {
  const std::string wanted = platform::LowerCase(scheme);
  for (const std::string& choice : {wanted, std::string(), std::string("socks")}) {
    for (const TWindowsProxyEntry& entry : entries) {
      if (entry.ForScheme == choice && entry.Candidate.Kind != pkDirect) return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::string> MatchWindowsBypass(std::string_view list, std::string_view host) {
  std::string name = platform::LowerCase(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  for (std::string_view item : SplitList(list)) {
    if (platform::SameText(item, "<local>")) {
      if (name.find('.') == std::string::npos) return std::string(item);
      continue;
    }
    std::string pattern = platform::LowerCase(item);
    if (const size_t separator = pattern.find("://"); separator != std::string::npos) {
      pattern = pattern.substr(separator + 3);
    }
    if (WildcardMatch(pattern, name)) return std::string(item);
  }
  return std::nullopt;
}

std::string WindowsListAsPacAnswer(const std::vector<TWindowsProxyEntry>& entries) {
  std::string answer;
  for (const TWindowsProxyEntry& entry : entries) {
    if (!answer.empty()) answer += "; ";
    answer += ProxyCandidateText(entry.Candidate);
  }
  return answer;
}

}  // namespace proxytest
