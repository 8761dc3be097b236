// The Windows proxy server lists and bypass lists as Microsoft documents them for the Internet
// Options and WinHTTP (WINHTTP_PROXY_INFO: entries separated by semicolons or whitespace, each
// ([<scheme>=][<scheme>"://"]<server>[":"<port>]); "<local>" for every name without a period).
// Portable: the Linux suite runs them too.
#include "discovery/windows_proxy_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proxytest {
namespace {

// Puts the whole list into one string, so a single comparison checks the number of entries, their
// order, their schemes and their candidates. An entry with an empty ForScheme shows as "*", and an
// empty list gives an empty string.
std::string Ways(const std::vector<TWindowsProxyEntry>& entries) {
  std::string text;
  for (const TWindowsProxyEntry& entry : entries) {
    if (!text.empty()) text += " | ";
    text += (entry.ForScheme.empty() ? std::string("*") : entry.ForScheme) + " " +
            ProxyCandidateText(entry.Candidate);
  }
  return text;
}

TEST(WindowsProxyList, EntriesAsWindowsWritesThem) {
  struct Row {
    std::string list, expected;
  };
  // A missing port comes from the kind of proxy: 80 for PROXY, 443 for HTTPS, 1080 for SOCKS4. The
  // word before "=" says which requests the entry serves and is lower-cased, while the one before
  // "://" picks the kind. Blank items between separators add no entry.
  const std::vector<Row> rows = {
      {"127.0.0.1:3128", "* PROXY 127.0.0.1:3128"},
      {"proxy.example", "* PROXY proxy.example:80"},
      {"http=a:1;https=b:2", "http PROXY a:1 | https PROXY b:2"},
      {" a:1 \t b:2 ; ;c:3", "* PROXY a:1 | * PROXY b:2 | * PROXY c:3"},
      {"HTTPS=https://b", "https HTTPS b:443"},
      {"http=http://a:8080/", "http PROXY a:8080"},
      {"socks=s", "socks SOCKS4 s:1080"},
      {"[::1]:8080;direct", "* PROXY [::1]:8080 | * DIRECT"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Ways(ReadWindowsProxyList(row.list, "test")), row.expected) << row.list;
  }
  EXPECT_TRUE(ReadWindowsProxyList("", "test").empty());
  // Each bad entry follows the good "b:1", so the throw shows that one bad entry fails the whole
  // list instead of being skipped.
  for (const std::string bad : {"a:http", "ftp://a:1", "http="}) {
    EXPECT_THROW(ReadWindowsProxyList("b:1;" + bad, "the settings"), EProxyDiscoveryError) << bad;
  }
  // Caught by hand because the message matters here: it starts with the caller's second argument,
  // then names the port, which is above 65535.
  try {
    ReadWindowsProxyList("a:99999", "Windows settings: a:99999");
    ADD_FAILURE() << "a bad port was read";
  } catch (const EProxyDiscoveryError& error) {
    EXPECT_EQ(std::string(error.what()), "Windows settings: a:99999: bad port \"99999\"");
  }
}

// The scheme's own proxy, else the one for every scheme, else SOCKS.
TEST(WindowsProxyList, TheProxyForAScheme) {
  struct Row {
    std::string list, scheme, expected;
  };
  // Position does not decide: in "c:3;https=b:2" the https entry wins although the general one
  // comes first. An entry for another scheme, such as ftp, is passed over.
  const std::vector<Row> rows = {
      {"http=a:1;https=b:2", "http", "PROXY a:1"},
      {"http=a:1;https=b:2", "HTTPS", "PROXY b:2"},
      {"https=b:2;c:3", "http", "PROXY c:3"},
      {"c:3;https=b:2", "https", "PROXY b:2"},
      {"ftp=f:21;socks=s:1080", "https", "SOCKS4 s:1080"},
      {"http=a:1", "https", "(none)"},
  };
  for (const Row& row : rows) {
    const auto entry = WindowsProxyForScheme(ReadWindowsProxyList(row.list, "test"), row.scheme);
    EXPECT_EQ(entry ? ProxyCandidateText(entry->Candidate) : "(none)", row.expected)
        << row.list << " for " << row.scheme;
  }
}

TEST(WindowsProxyList, BypassEntries) {
  struct Row {
    std::string list, host, expected;
  };
  const std::vector<Row> rows = {
      {"<local>", "intranet", "<local>"},
      {"<LOCAL>", "localhost", "<LOCAL>"},
      {"<local>", "svc.example", "(none)"},
      {"<local>", "127.0.0.1", "(none)"},
      {"*.example.com", "a.b.Example.COM", "*.example.com"},
      {"*.example.com", "example.com", "(none)"},
      {"example.com", "www.example.com", "(none)"},
      {"svc.example;127.0.0.*", "127.0.0.1", "127.0.0.*"},
      {"10.*", "100.0.0.1", "(none)"},
      {"a.example b.example", "b.example", "b.example"},
      {"http://c.example", "c.example", "http://c.example"},
      {"*", "anything.example", "*"},
      {"", "svc", "(none)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MatchWindowsBypass(row.list, row.host).value_or("(none)"), row.expected)
        << row.list << " for " << row.host;
  }
}

// WinHTTP's answer is read as the PAC answer it stands for, in order, every entry.
TEST(WindowsProxyList, AWinHttpAnswerReadsAsTheWholePacList) {
  const std::string answer =
      WindowsListAsPacAnswer(ReadWindowsProxyList("a:1; b:2;https://c;socks=d:5;DIRECT", "test"));
  EXPECT_EQ(answer, "PROXY a:1; PROXY b:2; HTTPS c:443; SOCKS4 d:5; DIRECT");
  const std::vector<TProxyCandidate> ways = ParsePacAnswer(answer);
  // An ASSERT, since the indexing up to ways[4] below would run past the end of a shorter list.
  ASSERT_EQ(ways.size(), 5u);
  EXPECT_EQ(ways[1], (TProxyCandidate{pkHttp, "b", 2, "", ""}));
  EXPECT_EQ(ways[3], (TProxyCandidate{pkSocks4, "d", 5, "", ""}));
  EXPECT_EQ(ways[4].Kind, pkDirect);
}

}  // namespace
}  // namespace proxytest
