// A proxy reached over TLS: squid's https_port with the test CA's certificate. Plain http goes
// through it as absolute-URI requests inside the proxy's TLS, https runs a second TLS session
// inside the first (CONNECT in the outer session), and the proxy's certificate is checked like
// an origin's: its own trusted roots and its host.
#include <gtest/gtest.h>

#include <string>

#include "http/http_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_errors.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

constexpr int32_t kReadTimeoutMs = 10000;
constexpr int32_t kVerifyDepth = 9;
// Many TLS records, so the inner session is carried over several outer reads.
constexpr std::uint64_t kLargeBody = 300 * 1024;

struct ProxyTlsServers {
  test::TestCa ca;
  test::NginxServer nginx;
  test::SquidServer squid;       // https_port with a certificate for 127.0.0.1
  test::SquidServer wrong_host;  // https_port with a certificate for wrong.invalid

  ProxyTlsServers() {
    nginx.AddLocation("/who", R"(return 200 "$scheme $http_host";)");
    nginx.AddFile("/large", kLargeBody);
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    squid.ListenTls(ca.ServerCert(), ca.ServerKey());
    squid.Start();
    wrong_host.ListenTls(ca.WrongHostCert(), ca.ServerKey());
    wrong_host.Start();
  }
};

class ProxyTls : public test::TSharedServersTest<ProxyTlsServers> {
 protected:
  void SetUp() override {
    TSharedServersTest::SetUp();
    if (HasFatalFailure()) return;
    client_.ReadTimeout = kReadTimeoutMs;
    for (TSSLOptions* options : {tls_.SSLOptions(), &tls_.ProxyTlsOptions}) {
      options->Method = sslvSSLv23;
      options->Mode = sslmClient;
      options->RootCertFile = S().ca.CaCert();
      options->VerifyMode = TSSLVerifyModeSet{sslvrfPeer};
      options->VerifyDepth = kVerifyDepth;
    }
    client_.SetIOHandler(&tls_);
    UseProxy(S().squid.Port());
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

  void UseProxy(int port) {
    client_.ProxyParams().SetProxyServer("127.0.0.1");
    client_.ProxyParams().SetProxyPort(port);
    client_.ProxyParams().ProxyOverTls = true;
  }
  std::string Authority(int port) const { return "127.0.0.1:" + std::to_string(port); }

  // The refusal a request through the proxy raises.
  // The refusal's message; its reason and the proxy it names must be the proxy's certificate.
  std::string Refusal(const std::string& url, int proxy_port) {
    try {
      client_.GetAsText(url);
    } catch (const EOSSLConnectError& refused) {
      EXPECT_EQ(refused.Reason, trCertificate) << refused.what();
      EXPECT_EQ(refused.Proxy, Authority(proxy_port)) << refused.what();
      return refused.what();
    }
    return "(no refusal)";
  }

  THTTP client_;
  TSSLIOHandlerSocket tls_;
};

TEST_F(ProxyTls, PlainHttpGoesInsideTheProxysTls) {
  // squid listens only with TLS: an answer at all means the request went inside it.
  EXPECT_EQ(client_.GetAsText(S().nginx.Url("/who")), "http " + Authority(S().nginx.Port()));
  ASSERT_NE(tls_.ProxySession, nullptr);
  EXPECT_EQ(tls_.TlsSession, nullptr);
  EXPECT_EQ(tls_.PlainTransfer(), true);
  // The kept connection carries the next request in the same session.
  EXPECT_EQ(client_.GetAsText(S().nginx.Url("/large")).size(), kLargeBody);
}

TEST_F(ProxyTls, HttpsRunsTlsInsideTheProxysTls) {
  EXPECT_EQ(client_.GetAsText(S().nginx.TlsUrl("/who")),
            "https localhost:" + std::to_string(S().nginx.TlsPort()));
  ASSERT_NE(tls_.TlsSession, nullptr);
  ASSERT_NE(tls_.ProxySession, nullptr);
  EXPECT_EQ(tls_.TlsSession->Carrier, tls_.ProxySession.get());
  // The inner handshake verified the origin, not the proxy.
  EXPECT_EQ(tls_.PeerReport().Host, "localhost");
  EXPECT_EQ(tls_.PeerReport().TunnelProxy, Authority(S().squid.Port()));
  EXPECT_EQ(client_.GetAsText(S().nginx.TlsUrl("/large")).size(), kLargeBody);
}

TEST_F(ProxyTls, ChangingBetweenPlainAndTunnelledKeepsWorking) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client_.GetAsText(S().nginx.TlsUrl("/who")),
              "https localhost:" + std::to_string(S().nginx.TlsPort()));
    EXPECT_EQ(client_.GetAsText(S().nginx.Url("/who")), "http " + Authority(S().nginx.Port()));
  }
}

TEST_F(ProxyTls, TheProxysCertificateIsCheckedLikeAnOrigins) {
  struct Case {
    const char* name;
    bool wrong_host;
    bool proxy_roots;  // the test CA is trusted for the proxy
    const char* reason;
  };
  for (const Case& c :
       {Case{"wrong host", true, true, "the certificate is for wrong.invalid, not 127.0.0.1"},
        Case{"unknown CA", false, false, "Certificate refused: unable to get local issuer"}}) {
    tls_.ProxyTlsOptions.RootCertFile = c.proxy_roots ? S().ca.CaCert() : "";
    // The origin's roots do not count for the proxy.
    const int port = c.wrong_host ? S().wrong_host.Port() : S().squid.Port();
    UseProxy(port);
    for (const std::string& url : {S().nginx.Url("/who"), S().nginx.TlsUrl("/who")}) {
      const std::string refusal = Refusal(url, port);
      EXPECT_NE(refusal.find("TLS to the proxy " + Authority(port) + " failed."), std::string::npos)
          << c.name << ": " << refusal;
      EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.name << ": " << refusal;
      EXPECT_FALSE(client_.IsConnected()) << c.name;
    }
  }
}

}  // namespace
}  // namespace proxytest
