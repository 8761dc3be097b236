// The diagnosis against the forward proxies that are not squid: each reads its own pages, its
// own way of refusing a password and its own Kerberos failures. One table, proxy × failure →
// the hop, the verdict and the fix; the click's error line for the same refusals.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/diagnosis_cli.h"
#include "diagnosis/diagnosis_report.h"
#include "diagnosis/diagnosis_run.h"
#include "tests/support/child_process.h"
#include "tests/support/forward_proxies.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tinyproxy_server.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPassword = "qzx-proxies-4";
constexpr const char* kServicePath = "/services/ws_vek/licenca_vek.php";
// Where the service's own gateway answers 502 (nginx names itself on it).
constexpr const char* kGatewayPath = "/gateway/licenca_vek.php";
constexpr int32_t kTimeoutMs = 3000;

TSettings Settings() {
  TSettings settings;
  settings.AccessToken = kToken;
  settings.DefaultProxyPassword = kPassword;
  return settings;
}

struct Proxies {
  test::TestCa ca;
  test::NginxServer nginx;
  test::RefusingPort origin_down;
  test::RefusingPort squid_down;
  test::TinyproxyServer tinyproxy;
  test::ApacheProxyServer apache;
  test::PrivoxyServer privoxy;
  test::SquidServer squid;
  std::unique_ptr<test::HaproxyServer> haproxy_squid;
  std::unique_ptr<test::HaproxyServer> haproxy_nothing;
  test::MitmproxyServer mitmproxy;
  test::KerberosRealm realm;
  test::SquidServer squid_stale_keytab;

  Proxies() {
    nginx.AddBody(kServicePath, "Licenca valida para TAVORIN (GET).\n");
    nginx.AddBody(kGatewayPath, "<html><body>502 Bad Gateway</body></html>", 502, {}, "text/html");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    tinyproxy.RequireBasicAuth("vek", kPassword);
    tinyproxy.Start();
    apache.Start();
    privoxy.Start();
    squid.Start();
    haproxy_squid = std::make_unique<test::HaproxyServer>(squid.Port());
    haproxy_squid->Start();
    haproxy_nothing = std::make_unique<test::HaproxyServer>(squid_down.Port());
    haproxy_nothing->Start();
    mitmproxy.Start();
    realm.Start();
    realm.UseInThisProcess();
    // The KDC's tickets carry a newer key version than this keytab holds.
    squid_stale_keytab.RequireNegotiateAuth(realm.ServicePrincipal(), realm.StaleKeytabPath(),
                                            realm.ServerEnvironment());
    squid_stale_keytab.Start();
  }
};

Proxies* env = nullptr;
std::string* setup_error = nullptr;

class DiagnosisProxiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      env = new Proxies();
    } catch (const std::exception& error) {
      setup_error = new std::string(error.what());
    }
  }
  static void TearDownTestSuite() {
    delete env;
    env = nullptr;
    delete setup_error;
    setup_error = nullptr;
  }
  // A server that cannot start fails the test with its reason (scripts/setup names the
  // packages); none is skipped.
  void SetUp() override {
    ASSERT_EQ(setup_error, nullptr) << *setup_error;
    ASSERT_NE(env, nullptr);
  }
};

struct TProxyRow {
  const char* name;
  int port;
  std::string url;
  const char* user;
  const char* password;
  const char* failing;  // step id, or "" for reachable
  std::string verdict;  // text the verdict line holds
  std::string fix;      // text the failing check's fix holds
  const char* proxy = "127.0.0.1";
  bool without_ticket = false;  // the Kerberos cache is empty
};

std::vector<TProxyRow> Rows() {
  const std::string http = env->nginx.Url(kServicePath);
  const std::string https = env->nginx.TlsUrl(kServicePath);
  const std::string missing = env->nginx.Url("/no/such/page");
  const std::string down = "127.0.0.1:" + std::to_string(env->origin_down.Port());
  const std::string down_http = "http://" + down + kServicePath;
  const std::string down_https = "https://" + down + kServicePath;
  const std::string check_service = "the proxy cannot get the service's answer";
  const std::string check_password = "check the user name and the password";
  return {
      // tinyproxy refuses a wrong password with 401 and WWW-Authenticate.
      {"tinyproxy, wrong password, http", env->tinyproxy.Port(), http, "vek", "wrong",
       "authentication", "the proxy asks for Basic, and the password for vek was refused",
       check_password},
      {"tinyproxy, wrong password, https", env->tinyproxy.Port(), https, "vek", "wrong",
       "authentication", "the proxy asks for Basic, and the password for vek was refused",
       check_password},
      {"tinyproxy, origin down", env->tinyproxy.Port(), down_http, "vek", kPassword,
       "service_reply",
       "the proxy (tinyproxy) answered 500 Unable to connect with its own page, not the service",
       check_service},
      {"apache, origin down, http", env->apache.Port(), down_http, "", "", "service_reply",
       "the proxy (Apache httpd) answered 503 Service Unavailable with its own page",
       check_service},
      {"apache, origin down, https", env->apache.Port(), down_https, "", "", "connect",
       "the proxy (Apache httpd) could not open a tunnel to " + down + ": it answered 503",
       "check the service's address and port"},
      // The service's own error stays the service's: its Server line is not the proxy's.
      {"apache, the service's 404", env->apache.Port(), missing, "", "", "service_reply",
       "the service answered 404 Not Found", "check the service URL"},
      {"apache, reachable", env->apache.Port(), http, "", "", "", "reachable", ""},
      // A 502 is a gateway's; one naming another server than the proxy is the service's own.
      {"apache, the service's gateway 502", env->apache.Port(), env->nginx.Url(kGatewayPath), "",
       "", "service_reply", "a gateway in front of the service answered 502 Bad Gateway",
       "tell the service's operator"},
      // Privoxy names itself nowhere: its pages have no Server line, as its own answers.
      {"privoxy, origin down", env->privoxy.Port(), down_http, "", "", "service_reply",
       "the proxy answered 503 Connect failed with its own page, not the service", check_service},
      {"privoxy, the service's 404", env->privoxy.Port(), missing, "", "", "service_reply",
       "the service answered 404 Not Found", "check the service URL"},
      {"haproxy before squid, reachable", env->haproxy_squid->Port(), http, "", "", "", "reachable",
       ""},
      {"haproxy before squid, origin down", env->haproxy_squid->Port(), down_http, "", "",
       "service_reply", "the proxy could not connect to " + down, "ask the proxy's administrator"},
      {"haproxy, squid behind it down", env->haproxy_nothing->Port(), http, "", "", "service_reply",
       "the proxy answered 503 Service Unavailable with its own page", check_service},
      {"mitmproxy, origin down, http", env->mitmproxy.Port(), down_http, "", "", "service_reply",
       "the proxy (mitmproxy) answered 502 Bad Gateway: it got no valid answer from " + down,
       check_service},
      {"mitmproxy, origin down, https", env->mitmproxy.Port(), down_https, "", "", "connect",
       "could not open a tunnel to " + down + ": it answered 502 Bad Gateway",
       "check the service's address and port"},
      // The ticket is for HTTP/localhost: the proxy is named so.
      {"squid Negotiate, ticket refused by the keytab", env->squid_stale_keytab.Port(), http, "",
       "", "authentication",
       "the proxy asks for Negotiate, and it refused the Kerberos ticket for HTTP@localhost",
       "check its keytab", "localhost"},
      {"squid Negotiate, no ticket", env->squid_stale_keytab.Port(), http, "", "", "authentication",
       "the proxy asks for Negotiate, and this computer has no Kerberos ticket",
       "get a Kerberos ticket (kinit", "localhost", true},
  };
}

TDiagnosisRequest RequestOf(const TProxyRow& row) {
  TDiagnosisRequest request;
  request.Fields.Url = row.url;
  request.Fields.ProxyServer = row.proxy;
  request.Fields.ProxyPort = std::to_string(row.port);
  request.Fields.ProxyUser = row.user;
  request.Fields.ProxyPassword = row.password;
  request.TimeoutMs = kTimeoutMs;
  request.CaFile = env->ca.CaCert();
  request.ProxySource = "test";
  return request;
}

TEST_F(DiagnosisProxiesTest, EachProxysFailureIsReadAtItsHopWithItsFix) {
  static const std::map<std::string, TFailureClass> kClasses = {
      {"", fcNone},
      {"authentication", fcProxyAuthRefused},
      {"connect", fcConnectRefused},
      {"service_reply", fcErrorStatus}};
  for (const TProxyRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    test::ScopedEnvironment environment;
    if (row.without_ticket) environment.Set("KRB5CCNAME", env->realm.CacheName() + ".none");
    const TDiagnosis run = TDiagnosisRun(Settings(), RequestOf(row)).Run();
    const std::string text = DiagnosisText({run}, TReportSecrets());
    const TCheckResult* failure = run.FirstFailure();
    if (row.failing[0] == '\0') {
      EXPECT_EQ(failure, nullptr) << text;
    } else {
      ASSERT_NE(failure, nullptr) << text;
      EXPECT_STREQ(StepId(failure->Step), row.failing) << text;
      EXPECT_NE(failure->Fix.find(row.fix), std::string::npos) << text;
    }
    EXPECT_NE(run.Verdict().find(row.verdict), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos) << text;
    EXPECT_EQ(DiagnosisFailureClass(run), kClasses.at(row.failing)) << text;
    // A proxy's refusal is never taken for an accepted password.
    if (row.failing == std::string("authentication")) {
      EXPECT_EQ(text.find("were accepted"), std::string::npos) << text;
    }
  }
}

// The click's own error line for the same refusals: tinyproxy's 401 is the proxy refusing its
// credentials (exit status 5), not the service asking for a user name.
TEST_F(DiagnosisProxiesTest, TheClicksErrorLineNamesTheProxysRefusal) {
  test::TempDir dir{"proxytest-proxies-cli"};
  const std::string settings =
      dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                    "\nDefaultProxyPassword=" + kPassword + "\n");
  struct TClickRow {
    int port;
    std::string url;
    std::string user;
    std::string password;
    int status;
    std::string error;  // the start of standard error
    std::string proxy = "127.0.0.1";
  };
  const std::string refused = "Error: The proxy refused the credentials of user \"vek\" (Basic).";
  const int tinyproxy = env->tinyproxy.Port();
  const std::vector<TClickRow> rows = {
      {tinyproxy, env->nginx.Url(kServicePath), "vek", "wrong", ExitStatusOf(fcProxyAuthRefused),
       refused},
      {tinyproxy, env->nginx.TlsUrl(kServicePath), "vek", "wrong", ExitStatusOf(fcProxyAuthRefused),
       refused},
      {tinyproxy, env->nginx.Url(kServicePath), "vek", kPassword, ExitStatusOf(fcNone), ""},
      {env->squid_stale_keytab.Port(), env->nginx.Url(kServicePath), "", "",
       ExitStatusOf(fcProxyAuthRefused),
       "Error: The proxy refused the Kerberos ticket (Negotiate).", "localhost"},
  };
  for (const TClickRow& row : rows) {
    SCOPED_TRACE(row.url + " " + row.password);
    test::ScopedEnvironment environment;
    environment.Set("PROXYTEST_PROXIES_PASSWORD", row.password);
    std::istringstream in;
    std::ostringstream out, err;
    const int status =
        RunCli({"--settings", settings, "--timeout", std::to_string(kTimeoutMs), "--proxy",
                row.proxy, "--port", std::to_string(row.port), "--user", row.user, "--password-env",
                "PROXYTEST_PROXIES_PASSWORD", "--ca-file", env->ca.CaCert(), "--url", row.url},
               in, out, err);
    EXPECT_EQ(status, row.status) << err.str();
    EXPECT_EQ(err.str().rfind(row.error, 0), 0u) << err.str();
    EXPECT_EQ(err.str().find("asks for Basic; Basic: no user name"), std::string::npos)
        << err.str();
  }
}

}  // namespace
}  // namespace proxytest
