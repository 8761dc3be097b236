// Finding the proxy: curl's environment rules, the no_proxy forms, the desktops' settings
// (GNOME through gsettings with a private keyfile backend, KDE's kioslaverc) and PAC files
// served by nginx, with pactester's answers as the reference.
#include "discovery/proxy_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/no_proxy.h"
#include "discovery/pac_script.h"
#include "discovery/proxy_candidate.h"
#include "discovery/proxy_environment.h"
#include "discovery/proxy_failover.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

using Environment = std::map<std::string, std::string>;

TEnvironmentLookup Lookup(const Environment& environment) {
  return [environment](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

std::string Answer(const std::optional<TProxyFinding>& finding) {
  if (!finding) return "(none)";
  std::string text;
  for (const TProxyCandidate& candidate : finding->Candidates) {
    if (!text.empty()) text += "; ";
    text += ProxyCandidateText(candidate);
  }
  return text + " from " + finding->Source;
}

struct EnvironmentRow {
  std::string url;
  Environment environment;
  std::string expected;
};

TEST(ProxyEnvironment, CurlRulesAsATable) {
  const std::vector<EnvironmentRow> rows = {
      {"https://svc.example/", {}, "(none)"},
      {"https://svc.example/",
       {{"https_proxy", "127.0.0.1:3128"}},
       "PROXY 127.0.0.1:3128 from environment variable https_proxy"},
      {"https://svc.example/",
       {{"HTTPS_PROXY", "http://127.0.0.2:8080/"}},
       "PROXY 127.0.0.2:8080 from environment variable HTTPS_PROXY"},
      // Lower case first.
      {"https://svc.example/",
       {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
       "PROXY a:1 from environment variable https_proxy"},
      // Only the lower-case http_proxy counts for http.
      {"http://svc.example/", {{"HTTP_PROXY", "b:2"}}, "(none)"},
      {"http://svc.example/",
       {{"http_proxy", "a:1"}},
       "PROXY a:1 from environment variable http_proxy"},
      // The http variable does not serve https.
      {"https://svc.example/", {{"http_proxy", "a:1"}}, "(none)"},
      {"https://svc.example/",
       {{"all_proxy", "socks5://127.0.0.1:1080"}},
       "SOCKS5 127.0.0.1:1080, names resolved here from environment variable all_proxy"},
      {"https://svc.example/",
       {{"all_proxy", "socks5h://127.0.0.1:1080"}},
       "SOCKS5 127.0.0.1:1080 from environment variable all_proxy"},
      {"http://svc.example/",
       {{"ALL_PROXY", "socks4a://s"}},
       "SOCKS4A s:1080 from environment variable ALL_PROXY"},
      {"http://svc.example/",
       {{"http_proxy", "a:1"}, {"all_proxy", "socks5://s:9"}},
       "PROXY a:1 from environment variable http_proxy"},
      // An empty value is no value.
      {"http://svc.example/",
       {{"http_proxy", ""}, {"all_proxy", "b:2"}},
       "PROXY b:2 from environment variable all_proxy"},
      // Without a port curl takes 1080, and 443 for an https proxy.
      {"http://svc.example/",
       {{"http_proxy", "p"}},
       "PROXY p:1080 from environment variable http_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "https://p"}},
       "HTTPS p:443 from environment variable http_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "http://[::1]:3128"}},
       "PROXY [::1]:3128 from environment variable http_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "http://user:secret@p:3"}},
       "PROXY p:3 from environment variable http_proxy"},
      // no_proxy: suffixes, "*", addresses, networks and ports.
      {"http://svc.example/",
       {{"http_proxy", "a:1"}, {"no_proxy", "other.example, example"}},
       "DIRECT from environment variable no_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "a:1"}, {"NO_PROXY", ".svc.example"}},
       "DIRECT from environment variable NO_PROXY"},
      {"http://notsvc.example/",
       {{"http_proxy", "a:1"}, {"no_proxy", "svc.example"}},
       "PROXY a:1 from environment variable http_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "a:1"}, {"no_proxy", "*"}},
       "DIRECT from environment variable no_proxy"},
      {"http://198.18.1.2/",
       {{"http_proxy", "a:1"}, {"no_proxy", "198.18.0.0/15"}},
       "DIRECT from environment variable no_proxy"},
      {"http://[::1]:8080/",
       {{"http_proxy", "a:1"}, {"no_proxy", "::1"}},
       "DIRECT from environment variable no_proxy"},
      {"http://svc.example:8080/",
       {{"http_proxy", "a:1"}, {"no_proxy", "svc.example:8080"}},
       "DIRECT from environment variable no_proxy"},
      {"http://svc.example/",
       {{"http_proxy", "a:1"}, {"no_proxy", "svc.example:8080"}},
       "PROXY a:1 from environment variable http_proxy"},
  };
  for (const EnvironmentRow& row : rows) {
    size_t scheme_end = row.url.find("://");
    std::string scheme = row.url.substr(0, scheme_end);
    std::string authority = row.url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    std::string host;
    int32_t port = 0;
    SplitHostPort(authority, scheme == "https" ? 443 : 80, "test", host, port);
    std::optional<TProxyFinding> finding =
        ProxyFromEnvironment(scheme, host, port, Lookup(row.environment));
    EXPECT_EQ(Answer(finding), row.expected) << row.url;
  }
}

TEST(ProxyEnvironment, CredentialsTravelButAreNeverShownAndBadValuesNameTheirVariable) {
  std::optional<TProxyFinding> finding = ProxyFromEnvironment(
      "http", "svc", 80, Lookup({{"http_proxy", "http://vek:s3cret@127.0.0.1:3128"}}));
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->Candidates[0].Username, "vek");
  EXPECT_EQ(finding->Candidates[0].Password, "s3cret");
  EXPECT_EQ(ProxyCandidateText(finding->Candidates[0]).find("s3cret"), std::string::npos);

  // The user info is percent-decoded, as curl does; a "%" without two hex digits stays.
  struct Decoded {
    std::string value, user, password;
  };
  for (const Decoded& row : std::vector<Decoded>{
           {"http://al%40ice:p%3As%25t@host:3128", "al@ice", "p:s%t"},
           {"socks5h://u:p%401@host", "u", "p@1"},
           {"http://%75ser:100%@host", "user", "100%"},
           {"http://u:%zz%4@host", "u", "%zz%4"},
       }) {
    std::optional<TProxyFinding> decoded =
        ProxyFromEnvironment("http", "svc", 80, Lookup({{"http_proxy", row.value}}));
    ASSERT_TRUE(decoded) << row.value;
    EXPECT_EQ(decoded->Candidates[0].Username, row.user) << row.value;
    EXPECT_EQ(decoded->Candidates[0].Password, row.password) << row.value;
    EXPECT_EQ(decoded->Candidates[0].Host, "host") << row.value;
  }

  // A control character once decoded could end a header line.
  for (const char* bad : {"ftp://p:1", "p:99999", "p:x", "[::1", "http://u:a%0D%0Ab@p:1"}) {
    try {
      ProxyFromEnvironment("http", "svc", 80, Lookup({{"http_proxy", bad}}));
      ADD_FAILURE() << bad << " was accepted";
    } catch (const EProxyDiscoveryError& error) {
      EXPECT_NE(std::string(error.what()).find("http_proxy"), std::string::npos) << error.what();
    }
  }
}

struct NoProxyRow {
  std::string list;
  std::string host;
  int32_t port;
  std::optional<std::string> match;
};

TEST(NoProxy, FormsOfTheList) {
  const std::vector<NoProxyRow> rows = {
      {"", "a.example", 80, std::nullopt},
      {"a.example", "A.Example.", 80, "a.example"},
      {"a.example", "x.a.example", 80, "a.example"},
      {"a.example", "xa.example", 80, std::nullopt},
      {"*.a.example", "x.a.example", 80, "*.a.example"},
      {" b.example , .a.example", "a.example", 80, ".a.example"},
      {"*", "anything", 1, "*"},
      {"127.0.0.1", "127.0.0.1", 80, "127.0.0.1"},
      {"127.0.0.1", "127.0.0.2", 80, std::nullopt},
      {"127.0.0.0/8", "127.9.9.9", 80, "127.0.0.0/8"},
      {"198.18.0.0/15", "198.20.0.1", 80, std::nullopt},
      {"198.18.0.0/15", "bench.example", 80, std::nullopt},
      {"[::1]", "::1", 80, "[::1]"},
      {"0:0:0:0:0:0:0:1", "[::1]", 80, "0:0:0:0:0:0:0:1"},
      {"fd00::/8", "fd12::5", 80, "fd00::/8"},
      {"fd00::/8", "fe80::1", 80, std::nullopt},
      {"[::1]:8080", "::1", 8080, "[::1]:8080"},
      {"[::1]:8080", "::1", 80, std::nullopt},
      {"a.example:443", "a.example", 443, "a.example:443"},
      {"a.example:443", "a.example", 80, std::nullopt},
  };
  for (const NoProxyRow& row : rows) {
    EXPECT_EQ(MatchNoProxy(row.list, row.host, row.port), row.match)
        << "\"" << row.list << "\" for " << row.host << ":" << row.port;
  }
}

TEST(PacAnswer, EntriesInOrder) {
  std::vector<TProxyCandidate> candidates =
      ParsePacAnswer("PROXY a:3128; SOCKS b:1080;socks5 [::1]:9; HTTPS c; DIRECT");
  std::vector<std::string> texts;
  for (const TProxyCandidate& candidate : candidates)
    texts.push_back(ProxyCandidateText(candidate));
  EXPECT_EQ(texts, (std::vector<std::string>{"PROXY a:3128", "SOCKS4 b:1080", "SOCKS5 [::1]:9",
                                             "HTTPS c:443", "DIRECT"}));
  EXPECT_THROW(ParsePacAnswer("PROXY"), EProxyDiscoveryError);
  EXPECT_THROW(ParsePacAnswer("FTP a:1"), EProxyDiscoveryError);
}

constexpr const char* kGsettings = "/usr/bin/gsettings";

// GNOME's settings in a keyfile of a private configuration folder, read back through gsettings.
class GnomeSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RequireProgram(kGsettings);
    environment_.Set("GSETTINGS_BACKEND", "keyfile");
    environment_.Set("XDG_CONFIG_HOME", dir_.Path());
  }
  void Set(const std::string& schema, const std::string& key, const std::string& value) {
    test::RunChecked({kGsettings, "set", schema, key, value});
  }
  TDesktopProxy Read(const std::string& url_scheme, const std::string& host, int32_t port) {
    return ProxyFromDesktop(url_scheme, host, port, Lookup({}), kGsettings);
  }

  test::TempDir dir_{"proxytest-gnome"};
  test::ScopedEnvironment environment_;
};

TEST_F(GnomeSettings, ModeNoneNamesNothing) {
  TDesktopProxy desktop = Read("https", "svc.example", 443);
  EXPECT_EQ(desktop.Desktop, "GNOME");
  EXPECT_EQ(desktop.Mode, "none");
  EXPECT_FALSE(desktop.Finding);
  EXPECT_EQ(desktop.Note, "GNOME proxy mode is none");
}

TEST_F(GnomeSettings, ManualModeByScheme) {
  Set("org.gnome.system.proxy", "mode", "manual");
  Set("org.gnome.system.proxy.http", "host", "127.0.0.1");
  Set("org.gnome.system.proxy.http", "port", "3128");
  Set("org.gnome.system.proxy.https", "host", "::1");
  Set("org.gnome.system.proxy.https", "port", "3129");
  Set("org.gnome.system.proxy", "ignore-hosts",
      "['localhost', '198.18.0.0/15', '*.intra.example']");

  EXPECT_EQ(Answer(Read("http", "svc.example", 80).Finding),
            "PROXY 127.0.0.1:3128 from GNOME settings (mode manual)");
  EXPECT_EQ(Answer(Read("https", "svc.example", 443).Finding),
            "PROXY [::1]:3129 from GNOME settings (mode manual)");
  TDesktopProxy ignored = Read("https", "db.intra.example", 443);
  ASSERT_TRUE(ignored.Finding);
  EXPECT_EQ(Answer(ignored.Finding), "DIRECT from GNOME settings (mode manual)");
  EXPECT_NE(ignored.Finding->Reason.find("*.intra.example"), std::string::npos);
  EXPECT_EQ(Answer(Read("http", "198.19.2.3", 80).Finding),
            "DIRECT from GNOME settings (mode manual)");

  // Without an https proxy of its own, use-same-proxy (on by default) sends https to http's.
  Set("org.gnome.system.proxy.https", "host", "");
  EXPECT_EQ(Answer(Read("https", "svc.example", 443).Finding),
            "PROXY 127.0.0.1:3128 from GNOME settings (mode manual)");
  Set("org.gnome.system.proxy", "use-same-proxy", "false");
  Set("org.gnome.system.proxy.socks", "host", "127.0.0.1");
  Set("org.gnome.system.proxy.socks", "port", "1080");
  EXPECT_EQ(Answer(Read("https", "svc.example", 443).Finding),
            "SOCKS5 127.0.0.1:1080 from GNOME settings (mode manual)");
}

TEST_F(GnomeSettings, AutoModeGivesThePacUrl) {
  Set("org.gnome.system.proxy", "mode", "auto");
  Set("org.gnome.system.proxy", "autoconfig-url", "http://127.0.0.1:1/proxy.pac");
  TDesktopProxy desktop = Read("https", "svc.example", 443);
  EXPECT_EQ(desktop.Mode, "auto");
  EXPECT_EQ(desktop.PacUrl, "http://127.0.0.1:1/proxy.pac");
  EXPECT_FALSE(desktop.Finding);
}

TEST(KdeSettings, KioslavercModes) {
  test::TempDir dir("proxytest-kde");
  Environment environment = {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", dir.Path()}};
  EXPECT_EQ(ProxyFromDesktop("http", "svc", 80, Lookup(environment)).Note,
            "no KDE settings (" + dir.File("kioslaverc") + " is missing)");

  dir.Write("kioslaverc",
            "[Other]\nProxyType=2\n"
            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 3128\n"
            "httpsProxy=http://[::1]:3129\nsocksProxy=socks://127.0.0.1:1080\n"
            "NoProxyFor=.intra.example,198.18.0.0/15\n");
  auto answer = [&](const std::string& scheme, const std::string& host) {
    return Answer(ProxyFromDesktop(scheme, host, 80, Lookup(environment)).Finding);
  };
  std::string source = " from " + dir.File("kioslaverc") + " (ProxyType 1)";
  EXPECT_EQ(answer("http", "svc"), "PROXY 127.0.0.1:3128" + source);
  EXPECT_EQ(answer("https", "svc"), "PROXY [::1]:3129" + source);
  EXPECT_EQ(answer("https", "a.intra.example"), "DIRECT" + source);
  EXPECT_EQ(answer("http", "198.18.4.4"), "DIRECT" + source);

  dir.Write("kioslaverc",
            "[Proxy Settings]\nProxyType=1\nsocksProxy=socks://127.0.0.1:1080\n"
            "NoProxyFor=svc\nReversedException=true\n");
  EXPECT_EQ(answer("https", "svc"), "SOCKS5 127.0.0.1:1080" + source);
  EXPECT_EQ(answer("https", "other"), "DIRECT" + source);

  dir.Write("kioslaverc",
            "[Proxy Settings]\nProxyType=2\nProxy Config Script=file:///etc/proxy.pac\n");
  TDesktopProxy automatic = ProxyFromDesktop("http", "svc", 80, Lookup(environment));
  EXPECT_EQ(automatic.Mode, "auto");
  EXPECT_EQ(automatic.PacUrl, "file:///etc/proxy.pac");
}

constexpr const char* kPactester = "/usr/bin/pactester";

// PAC files on nginx; every answer is checked against pactester on the same file first.
class PacFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new test::TestCa();
    nginx_ = new test::NginxServer();
    nginx_->AddBody("/manual.pac",
                    "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3128; "
                    "SOCKS 127.0.0.1:1080; DIRECT\"; }",
                    200, {}, "application/x-ns-proxy-autoconfig");
    nginx_->AddBody("/network.pac",
                    "function FindProxyForURL(url, host) {\n"
                    "  if (isInNet(host, \"198.18.0.0\", \"255.254.0.0\")) return \"DIRECT\";\n"
                    "  if (shExpMatch(host, \"*.intra.example\")) return \"DIRECT\";\n"
                    "  return \"PROXY 127.0.0.1:3128\";\n}\n");
    nginx_->AddBody("/throws.pac",
                    "function FindProxyForURL(url, host) { throw \"no proxy for you\"; }");
    nginx_->AddBody("/broken.pac", "function FindProxyForURL(url, host) { return ");
    nginx_->AddBody("/million.pac",
                    // Grown by doubling: a million appends to one string are quadratic where
                    // realloc always moves (AddressSanitizer's does).
                    "function FindProxyForURL(url, host) {\n"
                    "  var answer = \"PROXY 127.0.0.1:1\";\n"
                    "  for (var i = 2; i <= 1000; i++) answer += \"; PROXY 127.0.0.1:\" + i;\n"
                    "  var block = \"; PROXY 127.0.0.1:9\", rest = \"\";\n"
                    "  for (var n = 1000000 - 1000; n > 0; n = n >> 1) {\n"
                    "    if (n & 1) rest += block;\n"
                    "    block += block;\n"
                    "  }\n"
                    "  return answer + rest;\n}\n");
    nginx_->AddBody("/undefined.pac", "function FindProxyForURL(url, host) { }");
    nginx_->AddBody("/number.pac", "function FindProxyForURL(url, host) { return 42; }");
    nginx_->AddBody("/unknown.pac",
                    "function FindProxyForURL(url, host) { return \"PROXY a:1; FTP b:2\"; }");
    nginx_->AddBody("/forbidden.pac", "function FindProxyForURL(u, h) { return \"PROXY a:1\"; }",
                    403);
    nginx_->AddBody("/loop.pac", "function FindProxyForURL(url, host) { while (true) {} }");
    // Served over TLS by a certificate the system's roots do not trust.
    nginx_->AddBody("/untrusted.pac", "function FindProxyForURL(u, h) { return \"PROXY a:1\"; }");
    nginx_->EnableTls(ca_->ServerCert(), ca_->ServerKey());
    nginx_->Start();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override { test::RequireProgram(kPactester); }

  // pactester's answer for the file nginx serves at path.
  static test::CommandResult Reference(const std::string& path, const std::string& url) {
    test::TempDir dir("proxytest-pac");
    std::string file = dir.Write("proxy.pac", FetchPacScript(nginx_->Url(path), {}));
    return test::RunCommand({kPactester, "-p", file, "-u", url});
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    return text;
  }
  static TProxyDiscovery Discover(const std::string& path, const std::string& url,
                                  int32_t run_limit_ms = kDefaultPacRunLimitMs) {
    TProxyDiscoveryOptions options;
    options.PacLocation = path.starts_with("https:") ? path : nginx_->Url(path);
    options.PacRunLimitMs = run_limit_ms;
    options.Environment =
        Lookup({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", "/nonexistent"}});
    return DiscoverProxy(url, options);
  }

  static test::TestCa* ca_;
  static test::NginxServer* nginx_;
};

test::TestCa* PacFiles::ca_ = nullptr;
test::NginxServer* PacFiles::nginx_ = nullptr;

TEST_F(PacFiles, AnswersAgreeWithPactester) {
  struct Row {
    std::string path, url, expected;
  };
  const std::vector<Row> rows = {
      {"/manual.pac", "https://svc.example/", "PROXY 127.0.0.1:3128; SOCKS 127.0.0.1:1080; DIRECT"},
      {"/network.pac", "http://198.18.1.2/x", "DIRECT"},
      {"/network.pac", "http://db.intra.example/", "DIRECT"},
      {"/network.pac", "https://svc.example/", "PROXY 127.0.0.1:3128"},
  };
  for (const Row& row : rows) {
    test::CommandResult reference = Reference(row.path, row.url);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    ASSERT_EQ(Trimmed(reference.output), row.expected) << row.url;
    TProxyDiscovery discovery = Discover(row.path, row.url);
    EXPECT_EQ(discovery.Winner.Reason, "FindProxyForURL answered \"" + row.expected + "\"");
    EXPECT_EQ(discovery.Winner.Source,
              "PAC file " + nginx_->Url(row.path) + " (given by the user)");
    EXPECT_EQ(discovery.Winner.Candidates, ParsePacAnswer(row.expected));
  }
}

// An answer of a million entries: the first kMaxPacCandidates are tried, the rest counted, and
// the reason quotes only the answer's start.
TEST_F(PacFiles, AMillionEntryAnswerGivesBoundedCandidatesAndReason) {
  test::CommandResult reference = Reference("/million.pac", "http://svc.example/");
  ASSERT_EQ(reference.exitCode, 0);
  const std::string answer = Trimmed(reference.output);
  ASSERT_EQ(std::count(answer.begin(), answer.end(), ';') + 1, 1000000);
  ASSERT_TRUE(answer.starts_with("PROXY 127.0.0.1:1; PROXY 127.0.0.1:2; "));

  TProxyDiscovery discovery = Discover("/million.pac", "http://svc.example/");
  ASSERT_EQ(discovery.Winner.Candidates.size(), kMaxPacCandidates);
  for (size_t i = 0; i < kMaxPacCandidates; ++i) {
    EXPECT_EQ(discovery.Winner.Candidates[i].Host, "127.0.0.1");
    EXPECT_EQ(discovery.Winner.Candidates[i].Port, static_cast<int32_t>(i + 1));
  }
  EXPECT_EQ(discovery.Winner.Reason,
            "FindProxyForURL answered \"" + answer.substr(0, kMaxPacTextShown) + "... (" +
                std::to_string(answer.size()) + " bytes)\"; the first 32 entries are tried, " +
                std::to_string(1000000 - kMaxPacCandidates) + " more left out");
  // A bad entry past the bound is not read; one within it is quoted shortened.
  EXPECT_EQ(ParsePacAnswer(answer + "; FTP x:1").size(), kMaxPacCandidates);
  try {
    ParsePacAnswer("FTP " + std::string(1000, 'h'));
    ADD_FAILURE() << "a bad entry was read";
  } catch (const EProxyDiscoveryError& error) {
    EXPECT_EQ(std::string(error.what()), "PAC answer: cannot read \"FTP " +
                                             std::string(kMaxPacTextShown - 4, 'h') +
                                             "... (1004 bytes)\"");
  }
}

// A file that cannot be used leaves the service to DIRECT, named as the fallback, with the
// reason; pactester refuses the same scripts, or prints the same non-answer.
TEST_F(PacFiles, AFileThatCannotBeUsedFallsBackToDirectWithItsReason) {
  struct Row {
    std::string path;
    std::string reference;  // pactester's output, or "" when it fails
    std::string reason;     // a part of the fallback's reason
  };
  const std::vector<Row> rows = {
      {"/throws.pac", "",
       "FindProxyForURL failed: JSERROR: NULL:0:     uncaught exception: no proxy for you"},
      {"/broken.pac", "", "the script cannot be run: JSERROR: PAC script:1:"},
      {"/undefined.pac", "undefined",
       "FindProxyForURL answered \"undefined\", which is no list of ways: cannot read "
       "\"undefined\""},
      {"/number.pac", "42", "FindProxyForURL answered \"42\", which is no list of ways"},
      {"/unknown.pac", "PROXY a:1; FTP b:2", "which is no list of ways: cannot read \"FTP b:2\""},
      {"/forbidden.pac", "", "cannot fetch " + nginx_->Url("/forbidden.pac") + ": HTTP/1.1 403"},
      {"/missing.pac", "", "cannot fetch " + nginx_->Url("/missing.pac") + ": HTTP/1.1 404"},
      // A certificate the system does not trust: the script is never run.
      {nginx_->TlsUrl("/untrusted.pac"), "",
       "cannot fetch " + nginx_->TlsUrl("/untrusted.pac") + ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    if (!row.path.starts_with("https:") && row.path != "/forbidden.pac" &&
        row.path != "/missing.pac") {
      test::CommandResult reference = Reference(row.path, "http://svc.example/");
      if (row.reference.empty()) {
        EXPECT_NE(reference.exitCode, 0) << reference.output;
      } else {
        EXPECT_EQ(reference.exitCode, 0) << reference.output;
        EXPECT_EQ(Trimmed(reference.output), row.reference);
      }
    }
    TProxyDiscovery discovery = Discover(row.path, "http://svc.example/");
    const std::string location = row.path.starts_with("https:") ? row.path : nginx_->Url(row.path);
    EXPECT_EQ(discovery.Winner.Source, "fallback");
    EXPECT_TRUE(discovery.Winner.Fallback);
    EXPECT_EQ(discovery.Winner.Candidates, std::vector<TProxyCandidate>{TProxyCandidate{}});
    EXPECT_TRUE(discovery.Winner.Reason.starts_with("PAC file " + location +
                                                    " (given by the user) cannot be used ("))
        << discovery.Winner.Reason;
    EXPECT_TRUE(
        discovery.Winner.Reason.ends_with("), so the service is reached directly, as browsers do"))
        << discovery.Winner.Reason;
    EXPECT_NE(discovery.Winner.Reason.find(row.reason), std::string::npos)
        << discovery.Winner.Reason;

    std::ostringstream report;
    ReportDiscovery(discovery, report);
    EXPECT_NE(report.str().find("* proxy auto: fallback won: PAC file " + location),
              std::string::npos)
        << report.str();
    EXPECT_NE(report.str().find("* proxy auto: to try: DIRECT (fallback)\n"), std::string::npos)
        << report.str();
  }
}

// pacparser cannot be interrupted: the run takes place in a child process, ended at the limit.
TEST_F(PacFiles, AScriptThatNeverAnswersIsStoppedAtItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  try {
    Discover("/loop.pac", "http://svc.example/", 300);
    ADD_FAILURE() << "the endless script gave an answer";
  } catch (const EPacScriptError& error) {
    EXPECT_EQ(error.Fault, pfTimeout);
    EXPECT_EQ(std::string(error.what()), "PAC: " + nginx_->Url("/loop.pac") +
                                             " did not answer within 300 ms; its "
                                             "FindProxyForURL was stopped");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The engine of the next run is a fresh one.
  EXPECT_EQ(Discover("/manual.pac", "http://svc.example/").Winner.Candidates.size(), 3u);
  EXPECT_EQ(PacRunLimit(700), 700);
  EXPECT_EQ(PacRunLimit(0), kDefaultPacRunLimitMs);
}

TEST_F(PacFiles, AMissingFileIsNamed) {
  TProxyDiscoveryOptions options;
  options.PacLocation = "/nonexistent/proxy.pac";
  EXPECT_THROW(FetchPacScript(options.PacLocation, options), EPacScriptError);
}

TEST(ProxyDiscovery, EnvironmentBeatsDesktopBeatsPacAndEachPassIsSaid) {
  test::TempDir dir("proxytest-order");
  dir.Write("kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.2:3128\n");
  Environment environment = {{"XDG_CURRENT_DESKTOP", "KDE"},
                             {"XDG_CONFIG_HOME", dir.Path()},
                             {"http_proxy", "127.0.0.1:8080"}};
  TProxyDiscoveryOptions options;
  options.PacLocation =
      dir.Write("proxy.pac", "function FindProxyForURL(u, h) { return \"PROXY 127.0.0.3:1\"; }");
  options.Environment = Lookup(environment);
  EXPECT_EQ(Answer(DiscoverProxy("http://svc/", options).Winner),
            "PROXY 127.0.0.1:8080 from environment variable http_proxy");

  environment.erase("http_proxy");
  options.Environment = Lookup(environment);
  TProxyDiscovery desktop = DiscoverProxy("http://svc/", options);
  EXPECT_EQ(Answer(desktop.Winner),
            "PROXY 127.0.0.2:3128 from " + dir.File("kioslaverc") + " (ProxyType 1)");
  EXPECT_EQ(desktop.Passed,
            (std::vector<std::string>{"environment: no proxy variable applies to http URLs"}));

  dir.Write("kioslaverc", "[Proxy Settings]\nProxyType=0\n");
  TProxyDiscovery pac = DiscoverProxy("http://svc/", options);
  EXPECT_EQ(Answer(pac.Winner),
            "PROXY 127.0.0.3:1 from PAC file " + options.PacLocation + " (given by the user)");
  EXPECT_EQ(pac.Passed.size(), 2u);

  options.PacLocation.clear();
  TProxyDiscovery none = DiscoverProxy("http://svc/", options);
  EXPECT_EQ(Answer(none.Winner), "DIRECT from no source");
  EXPECT_EQ(none.Passed.back(), "PAC: no PAC file given");
}

// A PAC URL's password reaches the caller's mask before the URL shows in any text: as written
// and percent-decoded; a URL without one gives none.
TEST(ProxyDiscovery, APacUrlsPasswordIsHandedToTheMaskFirst) {
  const test::RefusingPort refusing;
  const std::string location =
      "http://ops:s%33cret@127.0.0.1:" + std::to_string(refusing.Port()) + "/proxy.pac";
  std::vector<std::string> secrets;
  TProxyDiscoveryOptions options;
  options.Environment = Lookup({{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", "/none"}});
  options.OnSecret = [&secrets](const std::string& secret) { secrets.push_back(secret); };
  options.PacLocation = location;
  const TProxyDiscovery discovery = DiscoverProxy("http://svc/", options);
  EXPECT_TRUE(discovery.Winner.Fallback);
  EXPECT_NE(discovery.Winner.Reason.find(location), std::string::npos);
  EXPECT_EQ(secrets, (std::vector<std::string>{"s%33cret", "s3cret"}));

  secrets.clear();
  options.PacLocation = "http://ops@127.0.0.1:" + std::to_string(refusing.Port()) + "/proxy.pac";
  DiscoverProxy("http://svc/", options);
  EXPECT_TRUE(secrets.empty());
}

}  // namespace
}  // namespace proxytest
