/*
 * Checks the client's requests, tunnels, redirects, cookies and error texts against nginx and
 * squid, with scripted proxies where the proxy's answer must be exact. Tests get their servers
 * from one shared object, which starts each on first use, while the client and TLS handler belong
 * to the single test. A typical test selects a proxy, attaches the TLS handler for https, sends a
 * request and compares the body. Where the exact bytes matter, a recorder is attached before the
 * first request and holds the CONNECT and the tunnelled request as one readable string.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/http_client.h"
#include "platform/stream.h"
#include "tcp/connection_intercept.h"
#include "tests/http/http_test_support.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

using test::NginxServer;
using test::SquidServer;
using test::TestCa;

constexpr int32_t kTestReadTimeoutMs = 10000;
const std::string kProxyUser = "user";
const std::string kProxyPassword = "secret";

// Real servers shared by the tests of one process, each started when a test first needs it
// (ctest runs every test in a process of its own): nginx as plain and TLS origin, a TLS
// origin with a certificate for another name, squid with and without Basic authentication.
// All on 127.0.0.1, all stopped by process id when the suite ends.
class RealServers {
 public:
  const TestCa& Ca() const { return ca_; }

  // The pages, the redirect, the cookie and TLS are all set up before Start; later calls return
  // the same running server.
  NginxServer& Nginx() {
    if (!nginx_) {
      nginx_ = std::make_unique<NginxServer>();
      nginx_->AddBody("/hello", "Hello from nginx");
      nginx_->AddBody(test::kServicePath, "licenca ok");
      nginx_->AddRedirect("/old", 302, "/hello");
      nginx_->AddCookie("/cookie", "session=abc; Path=/");
      // $http_cookie is nginx's variable for the Cookie header of the request, so the body shows
      // the test exactly what the client sent back.
      nginx_->AddLocation("/echo-cookie", R"(return 200 "cookie=$http_cookie";)");
      nginx_->EnableTls(ca_.ServerCert(), ca_.ServerKey());
      nginx_->Start();
    }
    return *nginx_;
  }
  NginxServer& WrongName() {
    if (!wrong_name_) {
      wrong_name_ = std::make_unique<NginxServer>();
      // The certificate differs from the main origin's but the private key is the same, so the
      // name is what sets this server apart.
      wrong_name_->EnableTls(ca_.WrongHostCert(), ca_.ServerKey());
      wrong_name_->AddBody("/hello", "wrong");
      wrong_name_->Start();
    }
    return *wrong_name_;
  }
  SquidServer& Squid() {
    if (!squid_) {
      squid_ = std::make_unique<SquidServer>();
      squid_->Start();
    }
    return *squid_;
  }
  // Kept apart from Squid() so that tests without credentials are not met by a 407.
  SquidServer& AuthSquid() {
    if (!auth_squid_) {
      auth_squid_ = std::make_unique<SquidServer>();
      auth_squid_->RequireBasicAuth(kProxyUser, kProxyPassword);
      auth_squid_->Start();
    }
    return *auth_squid_;
  }

 private:
  // Declared first and so destroyed last, after the servers that were given its certificate and
  // key.
  TestCa ca_;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<NginxServer> wrong_name_;
  std::unique_ptr<SquidServer> squid_;
  std::unique_ptr<SquidServer> auth_squid_;
};

// Records the bytes the client writes before the IO handler sees them, so that what goes
// inside the TLS tunnel can be compared byte for byte.
class SentRecorder {
 public:
  explicit SentRecorder(TCustomHTTP& client) {
    intercept_.OnSend = [this](TConnectionIntercept*, platform::TStream* stream) {
      std::string bytes(static_cast<size_t>(stream->Size()), '\0');
      // The stream is read from its start, whatever position it arrives with, so each call appends
      // the full block in sending order.
      stream->SetPosition(0);
      stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      sent_ += bytes;
    };
    client.SetIntercept(&intercept_);
  }
  const std::string& Sent() const { return sent_; }

 private:
  TConnectionIntercept intercept_;
  std::string sent_;
};

class HttpRealServersTest : public ::testing::Test {
 protected:
  // This creates the CA but starts no server; a test pays only for the servers it asks for.
  static void SetUpTestSuite() { servers_ = new RealServers; }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  void SetUp() override {
    client_.ReadTimeout = kTestReadTimeoutMs;
    // The CA file is trusted for every https origin here, including the one with the wrong name,
    // so that one can fail only on its name.
    tls_.SSLOptions()->RootCertFile = servers_->Ca().CaCert();
  }
  // Detaching here means client_ holds no pointer to tls_ by the time the members are destroyed.
  void TearDown() override { client_.SetIOHandler(nullptr); }

  void UseProxy(const SquidServer& squid) {
    client_.ProxyParams().SetProxyServer("127.0.0.1");
    client_.ProxyParams().SetProxyPort(squid.Port());
  }
  // Separate from UseProxy so that a test can face the authenticating squid without credentials.
  // Basic is then sent with the first request instead of waiting for a 407.
  void UseProxyCredentials() {
    client_.ProxyParams().ProxyUsername = kProxyUser;
    client_.ProxyParams().ProxyPassword = kProxyPassword;
    client_.ProxyParams().BasicAuthentication = true;
  }

  static NginxServer& Nginx() { return servers_->Nginx(); }

  static RealServers* servers_;
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

RealServers* HttpRealServersTest::servers_ = nullptr;

TEST_F(HttpRealServersTest, PlainGetAndPostThroughSquid) {
  UseProxy(servers_->Squid());
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/hello")), "Hello from nginx")
      << servers_->Squid().Log();
  platform::TStringList fields;
  fields.Add("a=b c");
  EXPECT_EQ(client_.PostFormAsText(Nginx().Url("/hello"), &fields), "Hello from nginx");
  EXPECT_EQ(client_.RedirectsFollowed, 0);
}

TEST_F(HttpRealServersTest, HttpsThroughSquidConnectChecksTheOriginsCertificate) {
  UseProxy(servers_->AuthSquid());
  UseProxyCredentials();
  client_.SetIOHandler(&tls_);
  // Attached before the first request, or the CONNECT would be missing from the record.
  SentRecorder recorder(client_);
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/hello")), "Hello from nginx");
  EXPECT_EQ(tls_.ExpectedHost, "localhost") << "the certificate is checked for the origin";
  EXPECT_FALSE(tls_.PlainTransfer());

  const std::string target = "localhost:" + std::to_string(Nginx().TlsPort());
  const std::string sent = recorder.Sent();
  // The request line with a bare path marks where the tunnel traffic begins; a request sent to the
  // proxy itself would carry the full URL.
  const size_t inner = sent.find("GET /hello HTTP/1.1\r\n");
  ASSERT_NE(inner, std::string::npos) << test::Printable(sent);
  const std::string connect = sent.substr(0, inner);
  const std::string request = sent.substr(inner);
  // The whole text is compared, so header order counts too. The proxy headers and credentials
  // belong to this part only.
  EXPECT_EQ(connect, "CONNECT " + target +
                         " HTTP/1.1\r\nContent-Type: text/html\r\nPragma: no-cache\r\n"
                         "Proxy-Connection: keep-alive\r\nHost: " +
                         target +
                         "\r\nAccept: text/html, */*\r\n"
                         "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)\r\n"
                         "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  EXPECT_EQ(request, "GET /hello HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + target +
                         "\r\nAccept: text/html, */*\r\n"
                         "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)\r\n\r\n")
      << "no proxy credentials inside the tunnel";
}

TEST_F(HttpRealServersTest, PostInsideTheTunnelUnderHttp10) {
  UseProxy(servers_->Squid());
  client_.SetIOHandler(&tls_);
  SentRecorder recorder(client_);
  // The list is filled in the order the fields must appear in the body.
  platform::TStringList fields = [] {
    platform::TStringList list;
    list.SetValue("autenticacao", "token");
    list.SetValue("info", "1??2");
    return list;
  }();
  EXPECT_EQ(client_.PostFormAsText(Nginx().TlsUrl("/hello"), &fields), "Hello from nginx");
  const std::string target = "localhost:" + std::to_string(Nginx().TlsPort());
  // Each "?" becomes %3F and every pair ends in "&", the last one too. That makes 19 bytes for
  // "autenticacao=token&" and 14 for "info=1%3F%3F2&", so the Content-Length below is 33.
  const std::string body = "autenticacao=token&info=1%3F%3F2&";
  const std::string sent = recorder.Sent();
  const size_t inner = sent.find("POST ");
  ASSERT_NE(inner, std::string::npos);
  // The record begins with the CONNECT, so the first line break in it ends the CONNECT line. The
  // test sets no version: the POST goes out as HTTP/1.0 and its CONNECT follows suit.
  EXPECT_EQ(sent.substr(0, inner).substr(0, sent.find("\r\n") + 2),
            "CONNECT " + target + " HTTP/1.0\r\n");
  EXPECT_EQ(sent.substr(0, inner).find("Content-Length"), std::string::npos)
      << "the CONNECT has no content, so no length";
  EXPECT_EQ(sent.substr(inner),
            "POST /hello HTTP/1.0\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\nHost: " + target +
                "\r\nAccept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)"
                "\r\n\r\n" +
                body);
}

// The window's first click for an https service: the tunnel request to a scripted proxy that
// accepts and relays to nginx's TLS port, then the request inside TLS. The service host is
// "localhost", the name the test certificate is made for.
TEST_F(HttpRealServersTest, FirstClickTextsThroughATunnel) {
  const std::string ua = test::kUserAgent;
  // The URL has no port, so the CONNECT names 443. nginx listens on another port, which the relay
  // below supplies without the client knowing.
  const std::string url = "https://localhost" + test::kServicePath;
  for (const bool post : {true, false}) {
    // A new proxy on each pass makes the pass's connection number 0 again.
    test::ScriptedServer proxy;
    // The proxy reads up to the blank line, accepts the tunnel and from then on only passes bytes,
    // so TLS runs between the client and nginx.
    proxy.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.0 200 Connection established\r\n\r\n")
        .RelayTo(Nginx().TlsPort());
    THTTP client;
    client.ReadTimeout = kTestReadTimeoutMs;
    client.ProxyParams().SetProxyServer("127.0.0.1");
    client.ProxyParams().SetProxyPort(proxy.Port());
    client.SetIOHandler(&tls_);
    SentRecorder recorder(client);
    const std::string query = "?autenticacao=" + test::kAccessToken + "&cod_empresa=TAVORIN";
    platform::TStringList fields = test::WindowFields();
    const std::string body =
        post ? client.PostFormAsText(url, &fields) : client.GetAsText(url + query);
    EXPECT_EQ(body, "licenca ok");
    // A form POST is sent as HTTP/1.0 and a GET as HTTP/1.1, and the CONNECT in front takes the
    // same version.
    const std::string version = post ? "1.0" : "1.1";
    // The user agent text must bring its own line break, so that the one added after it forms the
    // blank line that ends the headers.
    const std::string connect =
        "CONNECT localhost:443 HTTP/" + version + "\r\nContent-Type: text/html\r\n" +
        "Pragma: no-cache\r\nProxy-Connection: keep-alive\r\nHost: localhost:443\r\n"
        "Accept: text/html, */*\r\n" +
        ua + "\r\n";
    const std::string received = proxy.Received(0);
    // The + 4 keeps the blank line in the compared part.
    EXPECT_EQ(received.substr(0, received.find("\r\n\r\n") + 4), connect);
    // The length 137 is written out, so a change to the window's fields or to the form body has to
    // be matched here.
    const std::string inner =
        post ? "POST " + test::kServicePath +
                   " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 137\r\nHost: localhost:443\r\nAccept: text/html, */*\r\n" +
                   ua + "\r\n" + test::kFormBody
             : "GET " + test::kServicePath + query +
                   " HTTP/1.1\r\nContent-Type: text/html\r\nHost: localhost:443\r\n"
                   "Accept: text/html, */*\r\n" +
                   ua + "\r\n";
    // The comparison covers everything the client wrote, so a stray byte between the CONNECT and
    // the inner request, or after it, fails the test.
    EXPECT_EQ(recorder.Sent(), connect + inner) << (post ? "POST" : "GET");
    // tls_ outlives this pass's client and is attached to a new one on the next pass.
    client.SetIOHandler(nullptr);
  }
}

TEST_F(HttpRealServersTest, EmptyLineAnswerToConnectIsAnAcceptance) {
  test::ScriptedServer proxy;
  // The proxy answers with a bare line break and no status line. The page can arrive only if the
  // client takes that as consent and starts TLS.
  proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send("\r\n").RelayTo(Nginx().TlsPort());
  client_.ProxyParams().SetProxyServer("127.0.0.1");
  client_.ProxyParams().SetProxyPort(proxy.Port());
  client_.SetIOHandler(&tls_);
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/hello")), "Hello from nginx");
}

TEST_F(HttpRealServersTest, CertificateForAnotherNameFailsTheTunnel) {
  UseProxy(servers_->Squid());
  client_.SetIOHandler(&tls_);
  try {
    // The URL asks for localhost while this origin's certificate names wrong.invalid; the chain
    // itself leads to the trusted CA.
    client_.GetAsText("https://localhost:" + std::to_string(servers_->WrongName().TlsPort()) +
                      "/hello");
    FAIL() << "no exception";
  } catch (const EOSSLConnectError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error connecting with SSL. Certificate refused: the certificate is for "
              "wrong.invalid, not localhost (hostname mismatch; subject alternative names: "
              "DNS:wrong.invalid).");
  }
  EXPECT_EQ(client_.RedirectsFollowed, 0);
  // A connection whose certificate was refused must not be kept for a later request.
  EXPECT_FALSE(client_.IsConnected());
}

TEST_F(HttpRealServersTest, SquidRefusalSaysWhatIsMissingAndKeepsTheStatusLine) {
  // squid's own status line for a request without credentials.
  test::LoopbackClient raw(servers_->AuthSquid().Port());
  // A request to a proxy carries the full URL, and HTTP/1.0 without keep-alive lets squid close
  // after its answer, which is what ReadUntilClose waits for.
  raw.Send("GET " + Nginx().Url("/hello") + " HTTP/1.0\r\n\r\n");
  const std::string answer = raw.ReadUntilClose();
  // Taking the expected line from squid itself spares the test from fixing squid's wording or
  // version.
  const std::string status_line = answer.substr(0, answer.find("\r\n"));
  ASSERT_EQ(status_line.substr(9, 3), "407") << answer;

  UseProxy(servers_->AuthSquid());
  const std::string urls[] = {Nginx().Url("/hello"), Nginx().TlsUrl("/hello")};
  // The handler serves both URLs: the first is refused as a plain GET, the second at the CONNECT,
  // before any TLS begins.
  client_.SetIOHandler(&tls_);
  for (const std::string& url : urls) {
    try {
      client_.GetAsText(url);
      ADD_FAILURE() << url << ": no exception";
    } catch (const EHTTPProtocolException& e) {
      // No user name: the message says what is missing, the status line stays with it.
      EXPECT_STREQ(e.what(), "The proxy asks for Basic; Basic: no user name.") << url;
      // The exception's text is the client's own, so callers that need the proxy's words find them
      // in StatusLine and ReplyBody.
      EXPECT_EQ(e.StatusLine, status_line) << url;
      EXPECT_EQ(e.ReplyStatus, 407);
      EXPECT_FALSE(e.ReplyBody.empty()) << "squid's error page";
    }
    EXPECT_EQ(client_.RedirectsFollowed, 0);
  }
}

TEST_F(HttpRealServersTest, SquidWithBasicAuthAcceptsTheCredentials) {
  UseProxy(servers_->AuthSquid());
  UseProxyCredentials();
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/hello")), "Hello from nginx")
      << servers_->AuthSquid().Log();
}

TEST_F(HttpRealServersTest, RedirectFromNginxIsFollowed) {
  client_.HandleRedirects = true;
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/old")), "Hello from nginx");
  EXPECT_EQ(client_.Response().LastStatusCode(), 200);
  // The counter reads 0 after a redirect was followed successfully, so it cannot tell a caller
  // afterwards that one took place.
  EXPECT_EQ(client_.RedirectsFollowed, 0);
  client_.HandleRedirects = false;
  // With redirects off, the 302 reaches the caller as an exception rather than as a response.
  EXPECT_THROW(client_.GetAsText(Nginx().Url("/old")), EHTTPProtocolException);
}

TEST_F(HttpRealServersTest, CookieFromNginxIsSentBack) {
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/cookie")), "cookie set");
  // Only the name and value come back, without the Path attribute. Path=/ is what lets a cookie
  // set at /cookie reach /echo-cookie.
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/echo-cookie")), "cookie=session=abc");
  // Through the tunnel the same store serves the TLS origin's host.
  UseProxy(servers_->Squid());
  client_.SetIOHandler(&tls_);
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/cookie")), "cookie set");
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/echo-cookie")), "cookie=session=abc");
}

TEST_F(HttpRealServersTest, AnEstablishedTunnelIsNeverWrittenInto) {
  UseProxy(servers_->Squid());
  client_.SetIOHandler(&tls_);
  SentRecorder recorder(client_);
  int connects = 0;
  client_.OnConnected = [&](TComponent*) { ++connects; };
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/hello")), "Hello from nginx");
  // The rest depends on this: had the connection been closed, opening a new one would prove
  // nothing about avoiding the tunnel.
  ASSERT_TRUE(client_.IsConnected());
  // A second tunnel, then a plain request to the same proxy: each needs a fresh connection,
  // since the kept one carries TLS to the first origin.
  EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/hello")), "Hello from nginx");
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/hello")), "Hello from nginx");
  // Two tunnels and one plain request make three connections; reusing a kept tunnel would give
  // fewer.
  EXPECT_EQ(connects, 3);
  size_t tunnels = 0;
  // Each search starts one character past the last match, so every CONNECT is counted once.
  for (size_t at = recorder.Sent().find("CONNECT "); at != std::string::npos;
       at = recorder.Sent().find("CONNECT ", at + 1)) {
    ++tunnels;
  }
  EXPECT_EQ(tunnels, 2u);
  // The full URL in the request line shows that this request was addressed to the proxy and not
  // written into a tunnel.
  EXPECT_NE(recorder.Sent().find("GET " + Nginx().Url("/hello") + " HTTP/1.1\r\n"),
            std::string::npos);
}

TEST_F(HttpRealServersTest, DirectTlsAndKeptConnections) {
  client_.SetIOHandler(&tls_);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client_.GetAsText(Nginx().TlsUrl("/hello")), "Hello from nginx");
  }
  // The connection is still open after three requests. How many were opened on the way is not
  // counted here.
  EXPECT_TRUE(client_.IsConnected());
  // The scheme of the URL decides whether TLS is used, not the presence of the handler.
  EXPECT_EQ(client_.GetAsText(Nginx().Url("/hello")), "Hello from nginx")
      << "plain http with the TLS handler attached";
}

}  // namespace
}  // namespace proxytest
