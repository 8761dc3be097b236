// proxytest-cli --proxy auto against real servers on loopback: the environment's proxy, a PAC
// file whose first proxy is down, DIRECT, and the report of which source won and each try.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/auto_proxy.h"
#include "app/failure_class.h"
#include "app/proxy_click.h"
#include "cli/cli_runner.h"
#include "discovery/proxy_failover.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";

struct Servers {
  test::TestCa ca;
  test::NginxServer nginx;
  test::SquidServer squid;
  test::SquidServer tls_squid;  // reached over TLS (https_port)
  test::TempDir dir{"proxytest-auto"};
  std::string settings;

  Servers() {
    nginx.AddLocation("/who", R"(return 200 "$request_method via $http_via";)");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    squid.Start();
    tls_squid.ListenTls(ca.ServerCert(), ca.ServerKey());
    tls_squid.Start();
    settings = dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                             "\nDefaultProxyPassword=qzx\nReadTimeout=5000\n"
                                             "ProxyServer=auto\n");
  }
};

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ProxyAuto : public test::TSharedServersTest<Servers> {
 protected:
  void SetUp() override {
    TSharedServersTest::SetUp();
    if (HasFatalFailure()) return;
    environment_.ClearProxySettings(empty_.Path());
  }

  CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", S().settings, "--timeout", "5000"});
    std::istringstream in;
    std::ostringstream out, err;
    CliRun run;
    run.status = RunCli(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  std::string SquidAddress() const { return "127.0.0.1:" + std::to_string(S().squid.Port()); }

  test::TempDir empty_{"proxytest-auto-home"};
  test::ScopedEnvironment environment_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ProxyAuto, EnvironmentProxyCarriesPlainAndTunnelledRequests) {
  environment_.Set("http_proxy", "http://" + SquidAddress());
  environment_.Set("HTTPS_PROXY", SquidAddress());
  CliRun plain = Cli({"--proxy", "auto", "--url", S().nginx.Url("/who")});
  EXPECT_EQ(plain.status, kExitSuccess) << plain.err;
  EXPECT_TRUE(Contains(plain.out, "GET via 1.1 ")) << plain.out;  // squid's Via
  EXPECT_TRUE(Contains(plain.err,
                       "* proxy auto: environment variable http_proxy won: it applies "
                       "to http URLs\n"))
      << plain.err;
  EXPECT_TRUE(Contains(plain.err, "* proxy auto: try 1 of 1: PROXY " + SquidAddress() + "\n"))
      << plain.err;

  CliRun tunnelled = Cli({"--url", S().nginx.TlsUrl("/who"), "--ca-file", S().ca.CaCert()});
  EXPECT_EQ(tunnelled.status, kExitSuccess) << tunnelled.err;
  EXPECT_EQ(tunnelled.out, "GET via ");  // inside the tunnel squid adds nothing
  EXPECT_TRUE(Contains(tunnelled.err, "environment variable HTTPS_PROXY won")) << tunnelled.err;
}

TEST_F(ProxyAuto, HttpsProxyIsReachedOverTlsGivenOrFound) {
  const std::string proxy = "https://127.0.0.1:" + std::to_string(S().tls_squid.Port());
  for (const std::string& url : {S().nginx.Url("/who"), S().nginx.TlsUrl("/who")}) {
    CliRun given = Cli({"--proxy", proxy, "--proxy-ca-file", S().ca.CaCert(), "--ca-file",
                        S().ca.CaCert(), "--url", url});
    EXPECT_EQ(given.status, kExitSuccess) << url << ": " << given.err;
    EXPECT_TRUE(Contains(given.out, "GET via")) << url << ": " << given.out;
  }
  // The proxy's roots are its own: the origin's --ca-file does not vouch for it.
  CliRun untrusted =
      Cli({"--proxy", proxy, "--ca-file", S().ca.CaCert(), "--url", S().nginx.TlsUrl("/who")});
  EXPECT_NE(untrusted.status, kExitSuccess);
  EXPECT_TRUE(
      Contains(untrusted.err, "TLS to the proxy 127.0.0.1:" + std::to_string(S().tls_squid.Port()) +
                                  " failed. Certificate refused"))
      << untrusted.err;

  environment_.Set("https_proxy", proxy);
  CliRun found = Cli({"--proxy", "auto", "--proxy-ca-file", S().ca.CaCert(), "--ca-file",
                      S().ca.CaCert(), "--url", S().nginx.TlsUrl("/who")});
  EXPECT_EQ(found.status, kExitSuccess) << found.err;
  EXPECT_EQ(found.out, "GET via ");  // inside the tunnel squid adds nothing
  EXPECT_TRUE(Contains(found.err, "* proxy auto: try 1 of 1: HTTPS 127.0.0.1:")) << found.err;
}

TEST_F(ProxyAuto, PacFailoverTriesEachProxyInOrderAndReportsEachTry) {
  const test::RefusingPort refusing;
  const int down = refusing.Port();
  std::string down_address = "127.0.0.1:" + std::to_string(down);
  std::string pac = empty_.Write(
      "failover.pac", "function FindProxyForURL(url, host) { return \"PROXY " + down_address +
                          "; PROXY " + SquidAddress() + "; DIRECT\"; }");
  std::string skips = empty_.Write(
      "skips.pac", "function FindProxyForURL(url, host) { return \"HTTPS 127.0.0.1:1; PROXY " +
                       SquidAddress() + "\"; }");
  CliRun skipped = Cli({"--proxy", "auto", "--pac", skips, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(skipped.status, kExitSuccess) << skipped.err;
  EXPECT_TRUE(Contains(skipped.err,
                       "HTTPS 127.0.0.1:1 failed: Socket Error # 10061: Connection refused.\n"))
      << skipped.err;
  CliRun run = Cli({"--proxy", "auto", "--pac", pac, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_TRUE(Contains(run.out, "GET via 1.1 ")) << run.out;
  EXPECT_TRUE(Contains(run.err, "* proxy auto: PAC file " + pac + " (given by the user) won"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "* proxy auto: try 1 of 3: PROXY " + down_address +
                                    "\n* proxy "
                                    "auto: PROXY " +
                                    down_address +
                                    " failed: Socket Error # 10061: Connection refused.\n"
                                    "* proxy auto: try 2 of 3: PROXY " +
                                    SquidAddress() + "\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "* proxy auto: PROXY " + SquidAddress() + " reached the service"))
      << run.err;
  EXPECT_FALSE(Contains(run.err, "try 3 of 3")) << run.err;
}

TEST_F(ProxyAuto, DirectTheLastFailureAndTheFallback) {
  std::string direct =
      empty_.Write("direct.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }");
  CliRun run = Cli({"--pac", direct, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(run.status, kExitSuccess) << run.err;
  EXPECT_EQ(run.out, "GET via ");

  const test::RefusingPort refusing;
  std::string down_address = "127.0.0.1:" + std::to_string(refusing.Port());
  std::string dead = empty_.Write("dead.pac",
                                  "function FindProxyForURL(url, host) { return "
                                  "\"PROXY " +
                                      down_address + "\"; }");
  CliRun failed = Cli({"--pac", dead, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(failed.status, ExitStatusOf(fcProxyUnreachable));
  EXPECT_TRUE(Contains(
      failed.err,
      "Error: Socket Error # 10061: Connection refused. (TCP connect to " + down_address + ")\n"))
      << failed.err;

  std::string throws = empty_.Write("throws.pac", "function FindProxyForURL(u, h) { throw 1; }");
  // A script that raises cannot be used: DIRECT, named as the fallback, as browsers do.
  CliRun broken = Cli({"--pac", throws, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(broken.status, kExitSuccess) << broken.err;
  EXPECT_EQ(broken.out, "GET via ");
  EXPECT_TRUE(Contains(broken.err, "* proxy auto: fallback won: PAC file " + throws +
                                       " (given by the user) cannot be used (FindProxyForURL "
                                       "failed: "))
      << broken.err;
  EXPECT_TRUE(Contains(broken.err, "* proxy auto: try 1 of 1: DIRECT (fallback)\n")) << broken.err;

  // The diagnosis names the file and why as the setting to correct.
  CliRun diagnosis = Cli({"--diagnose", "--pac", throws, "--url", S().nginx.Url("/who")});
  EXPECT_EQ(diagnosis.status, ExitStatusOf(fcFailure)) << diagnosis.out;
  EXPECT_TRUE(Contains(diagnosis.out,
                       "Where the proxy setting came from (0.0 ms): the proxy could not be found: "
                       "PAC file " +
                           throws +
                           " (given by the user) cannot be used (FindProxyForURL failed: "))
      << diagnosis.out;
  EXPECT_TRUE(Contains(diagnosis.out, "source: fallback: PAC file " + throws)) << diagnosis.out;
}

// A PAC URL with a password: the click's trace and error, the diagnosis and the window's line
// show the URL with "****" for it, whichever way the URL came in.
TEST_F(ProxyAuto, APacUrlsPasswordNeverShows) {
  const test::RefusingPort refusing;
  const std::string pac =
      "http://ops:pac%2Dpw91@127.0.0.1:" + std::to_string(refusing.Port()) + "/proxy.pac";
  const std::string shown =
      "http://ops:****@127.0.0.1:" + std::to_string(refusing.Port()) + "/proxy.pac";
  CliRun run = Cli({"-v", "--pac", pac, "--url", S().nginx.Url("/who")});
  EXPECT_TRUE(Contains(run.err, "* proxy auto: fallback won: PAC file " + shown)) << run.err;
  CliRun diagnosis = Cli({"--diagnose", "--pac", pac, "--url", S().nginx.Url("/who")});
  EXPECT_TRUE(Contains(diagnosis.out, "PAC file " + shown)) << diagnosis.out;
  TSettings settings;
  settings.Url = S().nginx.Url("/who");
  settings.ProxyServer = "auto";
  settings.PacUrl = pac;
  TProxyTestFields fields;
  const std::string line = FillAutoProxyFields(settings, fields);
  EXPECT_TRUE(Contains(line, "PAC file " + shown)) << line;
  for (const std::string& text : {run.out + run.err, diagnosis.out + diagnosis.err, line}) {
    EXPECT_FALSE(Contains(text, "pac%2Dpw91")) << text;
    EXPECT_FALSE(Contains(text, "pac-pw91")) << text;
  }
}

TEST(ProxyAutoFields, FirstHttpProxyFillsTheEdits) {
  TProxyDiscovery discovery;
  discovery.Winner.Candidates = ParsePacAnswer("SOCKS s:1; PROXY [::1]:3128; DIRECT");
  TProxyTestFields fields;
  FillProxyFields(discovery, fields);
  EXPECT_EQ(fields.ProxyServer, "::1");
  EXPECT_EQ(fields.ProxyPort, "3128");
  EXPECT_TRUE(IsAutoProxy(" Auto "));
  EXPECT_FALSE(IsAutoProxy("autoproxy.example"));
}

}  // namespace
}  // namespace proxytest
