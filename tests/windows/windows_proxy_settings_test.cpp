// ProxyServer=auto in proxytest-cli.exe under Wine reads the Internet Options as the browsers
// do: the tests write them into the Wine prefix's registry (DefaultConnectionSettings, the
// connection settings WinHTTP reads) and check the route the click takes against loopback
// servers that record what reaches them. Every test writes the settings with automatic
// detection off: WPAD would look for a PAC file through DHCP and DNS, off loopback. Run by
// scripts/test-windows, as the other tests of tests/windows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/failure_class.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/windows_run.h"

namespace proxytest {
namespace {

constexpr const char* kConnections =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The flags of DefaultConnectionSettings.
constexpr uint32_t kDirect = 0x01;
constexpr uint32_t kUseProxy = 0x02;
constexpr uint32_t kUsePacUrl = 0x04;

// The registry value: DWORD version 0x46, DWORD counter, DWORD flags, then the proxy server,
// the bypass list and the PAC URL, each a DWORD length and its bytes; hexadecimal for reg.
std::string ConnectionSettingsHex(uint32_t flags, const std::string& proxy,
                                  const std::string& bypass, const std::string& pac_url) {
  std::string bytes;
  auto word = [&bytes](uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  word(0x46);
  word(1);
  word(flags);
  for (const std::string* text : {&proxy, &bypass, &pac_url}) {
    word(static_cast<uint32_t>(text->size()));
    bytes += *text;
  }
  bytes.append(32, '\0');
  std::string hex;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

test::CommandResult Reg(std::vector<std::string> args) {
  std::vector<std::string> argv = {PROXYTEST_WINE_RUN, WinePrefix(), "reg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunCommand(argv, "", 60000);
}

void WriteInternetOptions(uint32_t flags, const std::string& proxy, const std::string& bypass,
                          const std::string& pac_url) {
  const test::CommandResult written =
      Reg({"add", kConnections, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
           ConnectionSettingsHex(flags, proxy, bypass, pac_url), "/f"});
  ASSERT_EQ(written.exitCode, 0) << written.output;
}

// A loopback server that answers every request with a 200 and this body, recording it.
void AnswerEvery(test::ScriptedServer& server, const std::string& body) {
  server.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body)
      .Close();
}

std::string Loopback(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A loopback server that answers every request with this PAC script.
void ServePac(test::ScriptedServer& server, const std::string& script) {
  server.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
          "Content-Length: " +
          std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script)
      .Close();
}

class WindowsProxySettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("proxytest-winproxy");
    settings_ = dir_->Write("settings.ini",
                            "[proxytest]\nAccessToken=7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4\n"
                            "DefaultProxyPassword=qzx\nProxyServer=auto\nReadTimeout=5000\n"
                            "ConnectTimeout=5000\n");
  }
  // Wine's own default comes back: no value, automatic detection on.
  static void TearDownTestSuite() {
    Reg({"delete", kConnections, "/v", "DefaultConnectionSettings", "/f"});
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(WindowsProgramBuilt("proxytest-cli.exe")); }
  // The click of the settings' ProxyServer=auto, with its trace.
  static test::CommandResult Click(const std::string& url, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--settings", WindowsPath(settings_), "-v", "--url", url});
    return RunWindows("proxytest-cli.exe", options);
  }
  static bool Has(const test::CommandResult& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
  }

  static test::TempDir* dir_;
  static std::string settings_;
};

test::TempDir* WindowsProxySettingsTest::dir_ = nullptr;
std::string WindowsProxySettingsTest::settings_;

// "Use a proxy server": one for every scheme, or one per scheme ("http=a:1;https=b:2"); the
// proxy that applies is the one that receives the request.
TEST_F(WindowsProxySettingsTest, TheManualProxyOfTheUrlsSchemeIsTaken) {
  test::ScriptedServer proxy;
  AnswerEvery(proxy, "body-via-proxy");
  const test::RefusingPort refused;
  const std::string live = Loopback(proxy.Port());
  const std::string dead = Loopback(refused.Port());
  struct Row {
    std::string setting, url, request, reason;
  };
  const std::vector<Row> rows = {
      {live, "http://origin.example/one", "GET http://origin.example:80/one?",
       "its proxy applies to every scheme"},
      {"http=" + live + ";https=" + dead, "http://origin.example/two",
       "GET http://origin.example:80/two?", "its http= proxy applies to http URLs"},
      {"http=" + dead + ";https=" + live, "https://origin.example/three",
       "CONNECT origin.example:443 HTTP/1.1\r\n", "its https= proxy applies to https URLs"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    WriteInternetOptions(kDirect | kUseProxy, row.setting, "", "");
    const test::CommandResult run = Click(row.url);
    EXPECT_TRUE(
        Has(run, "* proxy auto: Windows settings: " + row.setting + " won: " + row.reason + "\r\n"))
        << run.output;
    ASSERT_TRUE(proxy.WaitForConnections(i + 1)) << run.output;
    EXPECT_EQ(proxy.Received(i).substr(0, row.request.size()), row.request) << row.setting;
  }
}

// The bypass list: "<local>" (a name without a period) and a pattern go DIRECT to the loopback
// origin; any other host goes through the proxy.
TEST_F(WindowsProxySettingsTest, BypassedHostsAreReachedDirectly) {
  test::ScriptedServer proxy;
  AnswerEvery(proxy, "body-via-proxy");
  test::ScriptedServer origin;
  AnswerEvery(origin, "body-direct");
  WriteInternetOptions(kDirect | kUseProxy, Loopback(proxy.Port()), "<local>;127.0.0.*", "");
  struct Row {
    std::string url, body, reason;
  };
  const std::string port = std::to_string(origin.Port());
  const std::vector<Row> rows = {
      {"http://localhost:" + port + "/a", "body-direct",
       "the host matches its bypass entry \"<local>\""},
      {"http://127.0.0.1:" + port + "/b", "body-direct",
       "the host matches its bypass entry \"127.0.0.*\""},
      {"http://origin.example/c", "body-via-proxy", "its proxy applies to every scheme"},
  };
  for (const Row& row : rows) {
    const test::CommandResult run = Click(row.url);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
    EXPECT_TRUE(Has(run, " won: " + row.reason + "\r\n")) << run.output;
    EXPECT_TRUE(Has(run, row.body)) << run.output;
  }
  EXPECT_EQ(origin.ConnectionCount(), 2u);
  EXPECT_EQ(proxy.ConnectionCount(), 1u);
}

// "Use automatic configuration script": the PAC file is fetched by the program's own client,
// its source named with the URL's password masked, and its list "PROXY dead; PROXY live" tried
// in order. WinHTTP's evaluator answers a proxy server list (WINHTTP_PROXY_INFO), which the
// program reads whole, as Microsoft documents it; Wine's evaluator returns only the list's
// first entry, so under Wine the failover stops at the dead proxy, and where the list comes
// whole the live one answers.
TEST_F(WindowsProxySettingsTest, APacUrlsListIsTriedInOrder) {
  test::ScriptedServer proxy;
  AnswerEvery(proxy, "body-via-proxy");
  const test::RefusingPort refused;
  const std::string answer =
      "PROXY " + Loopback(refused.Port()) + "; PROXY " + Loopback(proxy.Port());
  const std::string script = "function FindProxyForURL(url, host) { return \"" + answer + "\"; }";
  test::ScriptedServer pac_server;
  ServePac(pac_server, script);
  const std::string pac_path = Loopback(pac_server.Port()) + "/proxy.pac";
  WriteInternetOptions(kDirect | kUsePacUrl, "", "", "http://ops:pacs3cret@" + pac_path);

  const test::CommandResult run = Click("http://origin.example/x");
  EXPECT_TRUE(Has(run, "* proxy auto: Windows settings: PAC http://ops:****@" + pac_path +
                           " won: FindProxyForURL answered \"PROXY " + Loopback(refused.Port())))
      << run.output;
  EXPECT_FALSE(Has(run, "pacs3cret")) << run.output;
  ASSERT_GE(pac_server.ConnectionCount(), 1u);
  EXPECT_TRUE(pac_server.Received(0).starts_with("GET /proxy.pac HTTP/1.1\r\n"));
  EXPECT_TRUE(Has(run, "* proxy auto: try 1 of ")) << run.output;
  if (Has(run, "try 1 of 2")) {
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
    EXPECT_TRUE(run.output.ends_with("body-via-proxy")) << run.output;
  } else {
    // Wine: the first entry only.
    EXPECT_TRUE(Has(run, "* proxy auto: to try: PROXY " + Loopback(refused.Port()) + "\r\n"))
        << run.output;
    EXPECT_EQ(run.exitCode, ExitStatusOf(fcProxyUnreachable)) << run.output;
  }
}

// WinHTTP's evaluator has no limit of its own (Wine's waits for ever): a script that never
// answers ends with the run's limit, the connect limit, and is named; one that does not parse
// is passed over for DIRECT, as browsers do.
TEST_F(WindowsProxySettingsTest, APacScriptThatCannotAnswerEndsInTimeOrIsPassedOver) {
  test::ScriptedServer spinning;
  ServePac(spinning, "function FindProxyForURL(url, host) { while (true) {} }");
  WriteInternetOptions(kDirect | kUsePacUrl, "", "",
                       "http://" + Loopback(spinning.Port()) + "/proxy.pac");
  const auto start = std::chrono::steady_clock::now();
  const test::CommandResult stopped =
      Click("http://origin.example/", {"--connect-timeout", "1500"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(Has(stopped, "Error: PAC: http://" + Loopback(spinning.Port()) +
                               "/proxy.pac did not answer within 1500 ms"))
      << stopped.output;
  EXPECT_NE(stopped.exitCode, kExitSuccess);
  EXPECT_LT(took, std::chrono::seconds(30));

  test::ScriptedServer broken;
  ServePac(broken, "function FindProxyForURL(url, host) { return x.y.z; }");
  test::ScriptedServer origin;
  AnswerEvery(origin, "body-direct");
  WriteInternetOptions(kDirect | kUsePacUrl, "", "",
                       "http://" + Loopback(broken.Port()) + "/proxy.pac");
  const test::CommandResult passed = Click("http://127.0.0.1:" + std::to_string(origin.Port()));
  EXPECT_EQ(passed.exitCode, kExitSuccess) << passed.output;
  EXPECT_TRUE(Has(passed, "* proxy auto: fallback won: Windows settings: PAC http://" +
                              Loopback(broken.Port()) + "/proxy.pac cannot be used"))
      << passed.output;
  EXPECT_TRUE(Has(passed, "body-direct")) << passed.output;
}

// Nothing set and automatic detection off: the settings are passed over, as said, and the
// service is reached directly.
TEST_F(WindowsProxySettingsTest, NoProxyAndNoDetectionGoesDirect) {
  test::ScriptedServer origin;
  AnswerEvery(origin, "body-direct");
  WriteInternetOptions(kDirect, "", "", "");
  const test::CommandResult run = Click("http://127.0.0.1:" + std::to_string(origin.Port()) + "/");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
  EXPECT_TRUE(Has(run,
                  "* proxy auto: desktop: Windows settings: no proxy server, no configuration "
                  "script, automatic detection off\r\n"))
      << run.output;
  EXPECT_TRUE(Has(run, "body-direct")) << run.output;
}

}  // namespace
}  // namespace proxytest
