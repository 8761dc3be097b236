// IPv6 end to end on ::1: nginx reached directly and through squid listening on [::1] (plain
// and https through CONNECT), SOCKS 5 to an IPv6 target through microsocks, the SOCKS 5
// request's address type 4 byte for byte, and SOCKS 4's refusal.
#include <gtest/gtest.h>

#include <string>

#include "http/http_client.h"
#include "http/http_errors.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "stack/stack.h"
#include "tests/support/loopback.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

constexpr int32_t kReadTimeoutMs = 5000;
constexpr int32_t kVerifyDepth = 9;

struct Ipv6Servers {
  test::TestCa ca;
  test::NginxServer nginx;
  test::SquidServer squid;
  test::MicrosocksServer socks;

  Ipv6Servers() {
    // The origin says which Host line it got and from which address.
    nginx.AddLocation("/who", R"(return 200 "$http_host from $remote_addr";)");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.ListenIpv6();
    nginx.Start();
    squid.ListenIpv6();
    squid.Start();
    socks.Start();
  }
};

class Ipv6 : public test::TSharedServersTest<Ipv6Servers> {
 protected:
  void SetUp() override {
    TSharedServersTest::SetUp();
    if (HasFatalFailure()) return;
    client_.ReadTimeout = kReadTimeoutMs;
    TSSLOptions* options = tls_.SSLOptions();
    options->Method = sslvSSLv23;
    options->Mode = sslmClient;
    options->RootCertFile = S().ca.CaCert();
    options->VerifyMode = TSSLVerifyModeSet{sslvrfPeer};
    options->VerifyDepth = kVerifyDepth;
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

  void UseProxy(const std::string& server) {
    client_.ProxyParams().SetProxyServer(server);
    client_.ProxyParams().SetProxyPort(S().squid.Port());
  }
  std::string Port(int port) const { return std::to_string(port); }

  THTTP client_;
  TSSLIOHandlerSocket tls_;
  TIOHandlerSocket plain_;
};

TEST_F(Ipv6, LiteralUrlsGoDirectWithABracketedHostLine) {
  EXPECT_EQ(client_.GetAsText(S().nginx.Ipv6Url("/who")),
            "[::1]:" + Port(S().nginx.Port()) + " from ::1");
  client_.SetIOHandler(&tls_);
  EXPECT_EQ(client_.GetAsText(S().nginx.Ipv6TlsUrl("/who")),
            "[::1]:" + Port(S().nginx.TlsPort()) + " from ::1");
}

TEST_F(Ipv6, SquidOnLoopbackSixWithOrWithoutBrackets) {
  for (const char* server : {"::1", "[::1]"}) {
    UseProxy(server);
    EXPECT_EQ(client_.GetAsText(S().nginx.Ipv6Url("/who")),
              "[::1]:" + Port(S().nginx.Port()) + " from ::1")
        << server;
  }
}

TEST_F(Ipv6, HttpsThroughSquidOnLoopbackSixTunnelsToABracketedTarget) {
  UseProxy("::1");
  client_.SetIOHandler(&tls_);
  EXPECT_EQ(client_.GetAsText(S().nginx.Ipv6TlsUrl("/who")),
            "[::1]:" + Port(S().nginx.TlsPort()) + " from ::1");
}

TEST_F(Ipv6, ConnectTargetAndHostLineCarryBrackets) {
  test::ScriptedServer proxy;
  proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send("HTTP/1.1 403 Forbidden\r\n\r\n").Close();
  client_.ProxyParams().SetProxyServer("127.0.0.1");
  client_.ProxyParams().SetProxyPort(proxy.Port());
  client_.SetIOHandler(&tls_);
  EXPECT_THROW(client_.GetAsText("https://[fd00::5]:8443/x"), EHTTPProtocolException);
  std::string request = proxy.Received(0);
  EXPECT_EQ(request.rfind("CONNECT [fd00::5]:8443 HTTP/1.", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: [fd00::5]:8443\r\n"), std::string::npos) << request;
}

TEST_F(Ipv6, Socks5CarriesAnIpv6Target) {
  TSocksInfo* socks = plain_.SocksInfo();
  socks->Version = svSocks5;
  socks->Host = "127.0.0.1";
  socks->Port = S().socks.Port();
  client_.SetIOHandler(&plain_);
  EXPECT_EQ(client_.GetAsText(S().nginx.Ipv6Url("/who")),
            "[::1]:" + Port(S().nginx.Port()) + " from ::1");
}

TEST_F(Ipv6, Socks5RequestUsesAddressTypeFourAndSocks4Refuses) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectBytes(3)
      .Send(test::Bytes({0x05, 0x00}))
      .ExpectBytes(4 + 16 + 2)
      .Send(test::Bytes({0x05, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0}))
      .Close();
  TSocksInfo* socks = plain_.SocksInfo();
  socks->Version = svSocks5;
  socks->Host = "127.0.0.1";
  socks->Port = server.Port();
  client_.SetIOHandler(&plain_);
  EXPECT_THROW(client_.GetAsText("http://[::1]:8080/"), ESocksError);
  ASSERT_TRUE(server.WaitReceived(0, 3 + 22));
  EXPECT_EQ(test::Printable(server.Received(0).substr(3)),
            test::Printable(test::Bytes({0x05, 0x01, 0x00, 0x04, 0, 0, 0, 0, 0, 0,    0,
                                         0,    0,    0,    0,    0, 0, 0, 0, 1, 0x1F, 0x90})));

  for (TSocksVersion version : {svSocks4, svSocks4A}) {
    socks->Version = version;
    socks->Port = S().socks.Port();
    try {
      client_.GetAsText("http://[::1]:8080/");
      ADD_FAILURE() << "SOCKS 4 took an IPv6 target";
    } catch (const ESocksError& error) {
      EXPECT_EQ(std::string(error.what()),
                "SOCKS 4 cannot reach the IPv6 address ::1: only SOCKS 5 carries IPv6 targets.");
    }
  }
}

TEST(Ipv6Stack, LiteralsAndSocketErrors) {
  EXPECT_TRUE(TStack::IsIPv6Literal("::1"));
  EXPECT_TRUE(TStack::IsIPv6Literal("[fd00::5]"));
  EXPECT_FALSE(TStack::IsIPv6Literal("127.0.0.1"));
  EXPECT_FALSE(TStack::IsIPv6Literal("host.example"));
  EXPECT_EQ(TStack::BracketedHost("::1"), "[::1]");
  EXPECT_EQ(TStack::BracketedHost("[::1]"), "[::1]");
  EXPECT_EQ(TStack::BracketedHost("a.example"), "a.example");

  // Nothing listens there: the refusal keeps its Winsock number and text.
  const test::RefusingPort refusing;
  THTTP client;
  client.ReadTimeout = kReadTimeoutMs;
  try {
    client.GetAsText("http://[::1]:" + std::to_string(refusing.Port()) + "/");
    ADD_FAILURE() << "a closed port answered";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "Socket Error # 10061\r\nConnection refused.");
  }
}

}  // namespace
}  // namespace proxytest
