#include "http/http_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client.h"
#include "message/auth_registry.h"
#include "platform/stream.h"
#include "tests/http/http_test_support.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/scripted_server.h"
#include "tests/support/single_sign_on.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

using test::CountRequests;
using test::kFormBody;
using test::kServiceHost;
using test::kServicePath;
using test::kUserAgent;
using test::Reply;
using test::ScriptedServer;

// Milliseconds. Bounds a read when the script and the client disagree about who sends next, so
// that such a test fails instead of waiting on.
constexpr int32_t kTestReadTimeoutMs = 5000;

// A client whose proxy is the scripted server.
struct ProxiedClient {
  // Declared before the client, so it is destroyed after it: the client goes away while the server
  // it talks to still exists.
  ScriptedServer proxy;
  THTTP client;
  ProxiedClient() {
    client.ReadTimeout = kTestReadTimeoutMs;
    client.ProxyParams().SetProxyServer("127.0.0.1");
    client.ProxyParams().SetProxyPort(proxy.Port());
  }
};

const std::string kProxy407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n";

TEST(ProxyRouteTest, FirstClickPostGoesToTheProxyWithTheAbsoluteUri) {
  ProxiedClient p;
  // The request line names port 80 although the URL passed in has none, while the Host line leaves
  // it out. The POST goes out as HTTP/1.0, so it has to ask for a lasting connection explicitly.
  const std::string head = "POST http://" + kServiceHost + ":80" + kServicePath +
                           " HTTP/1.0\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 137\r\n"
                           "Proxy-Connection: keep-alive\r\n"
                           "Host: " +
                           kServiceHost + "\r\nAccept: text/html, */*\r\n" + kUserAgent + "\r\n";
  // Guards the literal 137 used in the head and in the script: 13 for "autenticacao=", 32 for the
  // token, 20 for "&cod_empresa=TAVORIN", 6 for "&info=", 65 for the encoded list (11 digits and
  // nine separators of 6) and 1 for the closing "&". Changing a form value means changing all of
  // these together.
  ASSERT_EQ(kFormBody.size(), 137u);
  p.proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .ExpectBytes(137)
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nlicenca")
      .Close();
  platform::TStringList fields = test::WindowFields();
  EXPECT_EQ(p.client.PostFormAsText("http://" + kServiceHost + kServicePath, &fields), "licenca");
  ASSERT_TRUE(p.proxy.WaitReceived(0, head.size() + 137));
  EXPECT_EQ(p.proxy.Received(0), head + kFormBody);
  EXPECT_EQ(p.client.ProtocolVersion, pv1_1) << "restored after the POST";
  EXPECT_EQ(p.client.RedirectsFollowed, 0);
  EXPECT_FALSE(p.client.IsConnected()) << "an HTTP/1.0 reply without keep-alive is closed";
}

TEST(ProxyRouteTest, FirstClickGetGoesToTheProxyUnderHttp11) {
  ProxiedClient p;
  const std::string query = "?autenticacao=" + test::kAccessToken + "&cod_empresa=TAVORIN";
  // Unlike the POST, this stays on HTTP/1.1 and carries no Proxy-Connection line, since
  // connections persist by default in that version.
  const std::string head = "GET http://" + kServiceHost + ":80" + kServicePath + query +
                           " HTTP/1.1\r\n"
                           "Content-Type: text/html\r\n"
                           "Host: " +
                           kServiceHost + "\r\nAccept: text/html, */*\r\n" + kUserAgent + "\r\n";
  p.proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "ok"));
  EXPECT_EQ(p.client.GetAsText("http://" + kServiceHost + kServicePath + query), "ok");
  EXPECT_EQ(p.proxy.Received(0), head);
  EXPECT_TRUE(p.client.IsConnected()) << "HTTP/1.1 keeps the connection";
}

TEST(ProxyRouteTest, ProxyCredentialsGoOnlyToTheProxy) {
  ProxiedClient p;
  p.client.ProxyParams().ProxyUsername = "vek";
  p.client.ProxyParams().ProxyPassword = "qzx";
  p.client.ProxyParams().BasicAuthentication = true;
  p.proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "ok"));
  EXPECT_EQ(p.client.GetAsText("http://" + kServiceHost + "/"), "ok");
  // "dmVrOnF6eA==" is Base64 of "vek:qzx". Searching for the User-Agent line, the credentials and
  // the blank line as one string also pins the header as the last of the head.
  EXPECT_NE(
      p.proxy.Received(0).find(kUserAgent + "Proxy-Authorization: Basic dmVrOnF6eA==\r\n\r\n"),
      std::string::npos)
      << test::Printable(p.proxy.Received(0));

  // Without a proxy server the same settings add nothing to a direct request.
  ScriptedServer origin;
  origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "ok"));
  p.client.ProxyParams().SetProxyServer("");
  EXPECT_EQ(p.client.GetAsText("http://127.0.0.1:" + std::to_string(origin.Port()) + "/"), "ok");
  EXPECT_EQ(origin.Received(0).find("Proxy-Authorization"), std::string::npos);
}

// The CONNECT texts of the window's POST and GET for an https service; the proxy refuses, so
// no TLS is needed to see them. CONNECT has no content, so neither carries a Content-Length
// (a proxy that honoured the POST's 137 would wait for bytes that never come).
TEST(ProxyTunnelTest, ConnectTextsAndTheRefusalWithoutHandler) {
  // One row per kind of click: whether it posts, and the exact CONNECT head expected. The two
  // heads differ just in the version, 1.0 for the POST and 1.1 for the GET.
  struct Case {
    bool post;
    std::string connect;
  } cases[] = {
      {true, "CONNECT " + kServiceHost + ":443 HTTP/1.0\r\nContent-Type: text/html\r\n" +
                 "Pragma: no-cache\r\nProxy-Connection: keep-alive\r\n" + "Host: " + kServiceHost +
                 ":443\r\nAccept: text/html, */*\r\n" + kUserAgent + "\r\n"},
      {false, "CONNECT " + kServiceHost + ":443 HTTP/1.1\r\nContent-Type: text/html\r\n" +
                  "Pragma: no-cache\r\nProxy-Connection: keep-alive\r\n" + "Host: " + kServiceHost +
                  ":443\r\nAccept: text/html, */*\r\n" + kUserAgent + "\r\n"},
  };
  for (const Case& c : cases) {
    ProxiedClient p;
    TSSLIOHandlerSocket tls;
    p.client.SetIOHandler(&tls);
    // HTTP/1.0 closes after the first refusal, HTTP/1.1 asks again on the same connection.
    for (size_t i = 0; i < 2; ++i) {
      p.proxy.OnConnection(i)
          .ExpectUntil("\r\n\r\n")
          .Send(kProxy407)
          .ExpectUntil("\r\n\r\n")
          .Send(kProxy407);
    }
    const std::string url = "https://" + kServiceHost + kServicePath;
    platform::TStringList fields = test::WindowFields();
    // Kept as a lambda because the same request is made twice on one client: the second run shows
    // what the first refusal left behind.
    auto click = [&] {
      if (c.post) {
        p.client.PostFormAsText(url, &fields);
      } else {
        p.client.GetAsText(url + "?x=1");
      }
    };
    try {
      click();
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPProtocolException& e) {
      // Nothing was sent, so the message says what the offer lacks; the reply stays with it.
      EXPECT_STREQ(e.what(), "The proxy asks for Basic; Basic: no user name.");
      EXPECT_EQ(e.StatusLine, "HTTP/1.1 407 Proxy Authentication Required");
      EXPECT_EQ(e.ReplyStatus, 407);
    }
    const std::string first = p.proxy.Received(0);
    // The + 4 keeps the closing CR LF CR LF, so the comparison covers the whole head including its
    // blank line.
    EXPECT_EQ(first.substr(0, first.find("\r\n\r\n") + 4), c.connect) << (c.post ? "POST" : "GET");
    EXPECT_EQ(p.proxy.Received(0).find(kServicePath), std::string::npos)
        << "the proxy never sees the absolute URI";
    // The refused challenge left a Basic object without credentials: the next click sends
    // the Basic value of an empty user name and password.
    ASSERT_NE(p.client.ProxyParams().ProxyAuth, nullptr);
    EXPECT_THROW(click(), EHTTPProtocolException);
    const std::string last = p.proxy.Received(p.proxy.ConnectionCount() - 1);
    // Searching from the end finds the second CONNECT in both cases: the GET has two heads on one
    // connection, the POST has one on each of two.
    const std::string second_head = last.substr(last.rfind("CONNECT "));
    // "Og==" is Base64 of a lone ":", an empty user name and an empty password.
    EXPECT_NE(second_head.find(kUserAgent + "Proxy-Authorization: Basic Og==\r\n\r\n"),
              std::string::npos)
        << test::Printable(second_head);
    EXPECT_EQ(p.proxy.ConnectionCount(), c.post ? 2u : 1u);
    // The handler is declared after the client's holder and so is destroyed first; detaching it
    // keeps the client from pointing at a dead object.
    p.client.SetIOHandler(nullptr);
  }
}

// A proxy may drop a kept connection just as the CONNECT arrives; nothing is open then, so the
// CONNECT goes once more on a new connection (here refused, which shows it arrived), and only
// once.
TEST(ProxyTunnelTest, KeptConnectionDroppedUnderTheConnectIsConnectedAgainOnce) {
  enum TDrop { kClose, kReset };
  struct Case {
    const char* name;
    TDrop drop;
    bool new_connection_answers;
    const char* failure;
  } cases[] = {
      {"closed under the CONNECT", kClose, true, "HTTP/1.1 403 Forbidden"},
      {"reset under the CONNECT", kReset, true, "HTTP/1.1 403 Forbidden"},
      {"the new connection is dropped too", kClose, false, "Connection Closed Gracefully."},
  };
  for (const Case& c : cases) {
    ProxiedClient p;
    TSSLIOHandlerSocket tls;
    p.client.SetIOHandler(&tls);
    test::Script& kept =
        p.proxy.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "one"));
    kept.ExpectUntil("\r\n\r\n");
    if (c.drop == kClose) kept.Close();
    if (c.drop == kReset) kept.Reset();
    test::Script& fresh = p.proxy.OnConnection(1).ExpectUntil("\r\n\r\n");
    if (c.new_connection_answers) fresh.Send(Reply("403 Forbidden"));
    if (!c.new_connection_answers) fresh.Close();

    EXPECT_EQ(p.client.GetAsText("http://" + kServiceHost + "/a"), "one") << c.name;
    try {
      p.client.GetAsText("https://" + kServiceHost + "/b");
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.failure) << c.name;
    }
    ASSERT_EQ(p.proxy.ConnectionCount(), 2u) << c.name;
    EXPECT_EQ(p.proxy.Received(1).rfind("CONNECT " + kServiceHost + ":443 ", 0), 0u)
        << c.name << ": " << test::Printable(p.proxy.Received(1));
    p.client.SetIOHandler(nullptr);
  }
}

TEST(ProxyTunnelTest, AnsweredChallengesAreBoundedByAuthRetries) {
  const test::ScopedNoSingleSignOn no_single_sign_on;  // Negotiate cannot be answered
  ProxiedClient p;
  TSSLIOHandlerSocket tls;
  p.client.SetIOHandler(&tls);
  int asked = 0;
  p.client.OnProxyAuthorization = [&](TCustomHTTP*, TAuthentication* auth, bool& handled) {
    ++asked;
    auth->SetCredentialUser("u");
    auth->SetCredentialPassword("p");
    handled = true;
  };
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
      "Content-Length: 0\r\n\r\n";
  test::Script& script = p.proxy.OnConnection(0);
  for (int i = 0; i < 4; ++i)
    script.ExpectUntil("\r\n\r\n").Send(challenge);
  try {
    p.client.GetAsText("https://" + kServiceHost + "/");
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_STREQ(e.what(), "The proxy refused the credentials of user \"u\" (Basic).");
    EXPECT_EQ(e.StatusLine, "HTTP/1.1 407 Proxy Authentication Required");
  }
  const std::string received = p.proxy.Received(0);
  EXPECT_EQ(CountRequests(received), 4) << "three answers, then the fourth 407 fails";
  // Asked once: the answer clears the refused password, and Basic sends again as long as it
  // has a user name, so the later CONNECTs carry "u" with an empty password.
  EXPECT_EQ(asked, 1);
  std::vector<std::string> credentials;
  for (size_t at = received.find("CONNECT "); at != std::string::npos;
       at = received.find("CONNECT ", at + 1)) {
    const std::string head = received.substr(at, received.find("\r\n\r\n", at) - at);
    const size_t line = head.find("Proxy-Authorization: ");
    credentials.push_back(line == std::string::npos ? "" : head.substr(line + 21));
  }
  EXPECT_EQ(credentials, (std::vector<std::string>{"", "Basic dTpw", "Basic dTo=", "Basic dTo="}));
  ASSERT_NE(p.client.ProxyParams().ProxyAuth, nullptr);
  EXPECT_NE(dynamic_cast<TBasicAuthentication*>(p.client.ProxyParams().ProxyAuth.get()), nullptr)
      << "the first registered scheme among the challenges is taken";
  p.client.SetIOHandler(nullptr);
}

// The CONNECT's heads are facts of its step, each attempt's: the 407 answered, then the refusal.
TEST(ProxyTunnelTest, EachConnectAndItsAnswerAreToldAsHeads) {
  ProxiedClient p;
  TSSLIOHandlerSocket tls;
  p.client.SetIOHandler(&tls);
  p.client.OnProxyAuthorization = [&](TCustomHTTP*, TAuthentication* auth, bool& handled) {
    auth->SetCredentialUser("u");
    auth->SetCredentialPassword("p");
    handled = true;
  };
  p.proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(kProxy407)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 403 Forbidden\r\nVia: 1.1 proxy\r\nContent-Length: 0\r\n\r\n");
  std::vector<std::string> heads;
  TPhaseSubscription facts = p.client.OnPhase.Add([&](TComponent*, const TPhaseReport& report) {
    if (report.Outcome != poFact) return;
    EXPECT_EQ(report.Phase, phConnect);
    const THTTPHead& head = *report.Head;
    std::string text = head.StartLine;
    for (const std::string& line : head.Lines)
      text += "|" + line;
    if (head.Direction == hdReceived) {
      text += " (" + head.Status.Version + " " + std::to_string(head.Status.Code) + " " +
              head.Status.Reason + ")";
    }
    heads.push_back(text);
  });
  EXPECT_THROW(p.client.GetAsText("https://" + kServiceHost + "/"), EHTTPProtocolException);
  // Each CONNECT head as the proxy received it, its lines joined by "|".
  std::vector<std::string> received;
  const std::string bytes = p.proxy.Received(0);
  for (size_t at = 0, end; (end = bytes.find("\r\n\r\n", at)) != std::string::npos; at = end + 4) {
    std::string head = bytes.substr(at, end - at);
    for (size_t line; (line = head.find("\r\n")) != std::string::npos;)
      head.replace(line, 2, "|");
    received.push_back(head);
  }
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].find("|Proxy-Authorization: Basic dTpw"), received[0].size());
  const std::vector<std::string> expected = {
      received[0],
      "HTTP/1.1 407 Proxy Authentication Required|Proxy-Authenticate: Basic "
      "realm=\"proxy\"|Content-Length: 0 (HTTP/1.1 407 Proxy Authentication Required)",
      received[1],
      "HTTP/1.1 403 Forbidden|Via: 1.1 proxy|Content-Length: 0 (HTTP/1.1 403 Forbidden)",
  };
  EXPECT_EQ(heads, expected);
  p.client.SetIOHandler(nullptr);
}

TEST(ProxyTunnelTest, BytesAfterTheProxysAnswerAreRefused) {
  ProxiedClient p;
  TSSLIOHandlerSocket tls;
  p.client.SetIOHandler(&tls);
  p.proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n\r\nevil");
  try {
    p.client.GetAsText("https://" + kServiceHost + "/");
    FAIL() << "no exception";
  } catch (const EHTTPBadReply& e) {
    EXPECT_EQ(e.Reason, brDataBeforeTlsHandshake);
    EXPECT_EQ(e.Message(), "The proxy sent data before the TLS handshake.");
  }
  EXPECT_TRUE(tls.PlainTransfer()) << "TLS never started";
  EXPECT_FALSE(p.client.IsConnected());
  p.client.SetIOHandler(nullptr);
}

TEST(ProxyTunnelTest, HttpsThroughAProxyNeedsTheTlsHandler) {
  ProxiedClient p;
  try {
    p.client.GetAsText("https://" + kServiceHost + "/");
    FAIL() << "no exception";
  } catch (const EIOHandlerPropInvalid& e) {
    EXPECT_STREQ(e.what(), "IOHandler value is not valid");
  }
  EXPECT_EQ(p.proxy.ConnectionCount(), 0u) << "nothing is sent";
  EXPECT_EQ(p.client.RedirectsFollowed, 0);
}

// A proxy that redirects every CONNECT it is sent gets no more than RedirectMaximum of them.
TEST(ProxyTunnelTest, EndlessRedirectedConnectsStopAtRedirectMaximum) {
  ProxiedClient p;
  TSSLIOHandlerSocket tls;
  p.client.SetIOHandler(&tls);
  p.client.HandleRedirects = true;
  p.client.RedirectMaximum = 3;
  test::Script& script = p.proxy.OnConnection(0);
  // With a maximum of 3, the first two 302 replies each lead to another CONNECT and the third ends
  // the call with its status line as the message. The maximum thus counts requests sent, not
  // redirects followed after the first.
  for (int i = 0; i < 3; ++i)
    script.ExpectUntil("\r\n\r\n").Send(Reply("302 Found", "Location: /elsewhere\r\n"));
  try {
    p.client.GetAsText("https://" + kServiceHost + "/");
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 302 Found");
  }
  EXPECT_EQ(CountRequests(p.proxy.Received(0)), 3);
  p.client.SetIOHandler(nullptr);
}

TEST(DirectRouteTest, HttpsWithoutTlsHandlerAndBadPortText) {
  THTTP client;
  EXPECT_THROW(client.GetAsText("https://127.0.0.1:1/"), EIOHandlerPropInvalid);
  try {
    // The URI keeps its port as text, so a bad one surfaces as a conversion error from the request
    // itself.
    client.GetAsText("http://127.0.0.1:abc/");
    FAIL() << "no exception";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(client.RedirectsFollowed, 0);
}

TEST(RoutePreparationTest, KeepAliveHeadersByRouteAndVersion) {
  // A route and version, with the two header values PrepareRoute should leave. Keep-alive is asked
  // for just under HTTP/1.0 without TLS: in Connection when direct, in Proxy-Connection through a
  // proxy. The tunnel row stays empty although the CONNECT heads above do carry Proxy-Connection,
  // so that line does not come from this step.
  struct Case {
    THTTPRouteKind route;
    THTTPProtocolVersion version;
    std::string connection;
    std::string proxy_connection;
  } cases[] = {
      {rkDirect, pv1_0, "keep-alive", ""}, {rkDirect, pv1_1, "", ""},
      {rkProxy, pv1_0, "", "keep-alive"},  {rkProxy, pv1_1, "", ""},
      {rkDirectTls, pv1_0, "", ""},        {rkProxyTunnel, pv1_0, "", ""},
  };
  for (const Case& c : cases) {
    THTTP client;
    client.ProtocolVersion = c.version;
    client.TargetUri().ParseUri("http://h.example:8080/p?q=1");
    THTTPRequest& request = client.Request();
    // Emptied first, so that a value found afterwards was put there by PrepareRoute and is not a
    // default.
    request.Connection.clear();
    request.ProxyConnection.clear();
    client.PrepareRoute(request, c.route);
    EXPECT_EQ(request.RouteKind, c.route);
    EXPECT_EQ(request.Connection, c.connection) << c.route << "/" << c.version;
    EXPECT_EQ(request.ProxyConnection, c.proxy_connection) << c.route << "/" << c.version;
    if (c.route == rkProxy) {
      EXPECT_EQ(request.RequestTarget, "http://h.example:8080/p?q=1");
    }
  }
}

// Runs SelectRoute three times on one client, since each call has to replace the handler's plain
// or TLS mode and the endpoint that the previous one set. Host and Port give the address to
// connect to, which differs from the target's once a proxy is set.
TEST(SelectRouteTest, TlsHandlerSwitchAndEndpoint) {
  THTTP client;
  TSSLIOHandlerSocket tls;
  client.SetIOHandler(&tls);
  client.TargetUri().ParseUri("http://h.example:8080/");
  EXPECT_EQ(client.SelectRoute(), rkDirect);
  EXPECT_TRUE(tls.PlainTransfer()) << "plain http with the TLS handler attached";
  EXPECT_EQ(client.Host(), "h.example");
  EXPECT_EQ(client.Port(), 8080);

  client.TargetUri().ParseUri("https://h.example:8443/");
  EXPECT_EQ(client.SelectRoute(), rkDirectTls);
  EXPECT_FALSE(tls.PlainTransfer());

  client.ProxyParams().SetProxyServer("127.0.0.1");
  client.ProxyParams().SetProxyPort(3128);
  EXPECT_EQ(client.SelectRoute(), rkProxyTunnel);
  EXPECT_TRUE(tls.PlainTransfer()) << "plain towards the proxy until it opened the tunnel";
  EXPECT_EQ(client.Host(), "127.0.0.1");
  EXPECT_EQ(client.Port(), 3128);
  EXPECT_EQ(client.TargetUri().HostPart, "h.example") << "the target keeps its host and port";
  EXPECT_EQ(client.TargetUri().PortPart, "8443");
  client.SetIOHandler(nullptr);
}

TEST(SelectRouteTest, ChangingTheProxyClosesTheConnectionAndDropsItsAuth) {
  test::MemoryIOHandler io;
  THTTP client;
  client.SetIOHandler(&io);
  client.ProxyParams().SetProxyServer("proxy-a.test");
  client.ProxyParams().SetProxyPort(3128);
  // The HTTP/1.1 reply leaves the connection open, which the test needs: without an open
  // connection there would be nothing to close when the proxy changes.
  io.Deliver(Reply("200 OK", "", "a"));
  EXPECT_EQ(client.GetAsText("http://h.example/"), "a");
  EXPECT_EQ(io.ConnectedHost, "proxy-a.test");
  ASSERT_TRUE(client.IsConnected());
  // Set by hand, as no challenge was received. The check after the next call shows that
  // SetProxyServer itself drops it, before another request is made.
  client.ProxyParams().ProxyAuth = std::make_unique<TBasicAuthentication>();
  client.ProxyParams().SetProxyServer("proxy-b.test");
  EXPECT_EQ(client.ProxyParams().ProxyAuth, nullptr);
  // Read after the proxy was changed, so the increase checked below belongs to the second request:
  // the old connection is closed there rather than reused for the new proxy.
  const int closes = io.CloseCount;
  io.Deliver(Reply("200 OK", "", "b"));
  EXPECT_EQ(client.GetAsText("http://h.example/"), "b");
  EXPECT_GT(io.CloseCount, closes);
  EXPECT_EQ(io.ConnectedHost, "proxy-b.test");
  client.SetIOHandler(nullptr);
}

// A scheme that answers as the logged-on user, as NTLM and Negotiate do through SSPI on
// Windows when no user name is given: one token, and a second challenge refuses it.
class TSignOnAuthentication : public TAuthentication {
 public:
  static const TAuthenticationClass& Class() {
    static const TAuthenticationClass kClass{
        "TSignOnAuthentication",
        []() -> std::unique_ptr<TAuthentication> {
          return std::make_unique<TSignOnAuthentication>();
        },
        "SignOn", 9, [](const TAuthChallenge&, std::string_view) { return std::string(); }};
    return kClass;
  }
  std::string CredentialValue() override { return std::exchange(pending_, std::string()); }
  bool KeepsConnection() const override { return true; }
  std::string SchemeName() const override { return "SignOn"; }
  std::string LoggedOnUser() const override { return "CORP\\alice"; }

 protected:
  TAuthNextAction DecideNext() override {
    if (StepIndex != 0) return naGiveUp;
    pending_ = "SignOn token";
    StepIndex = 1;
    return naSendRequest;
  }

 private:
  std::string pending_;
};

TEST(ProxyRouteTest, ARefusedSingleSignOnNamesTheLoggedOnUser) {
  static const bool registered =
      (RegisterAuthScheme("SignOn", TSignOnAuthentication::Class()), true);
  ASSERT_TRUE(registered);
  ProxiedClient p;
  const std::string challenge = Reply("407 Proxy Authentication Required",
                                      "Proxy-Authenticate: SignOn\r\nConnection: keep-alive\r\n");
  p.proxy.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(challenge)
      .ExpectUntil("\r\n\r\n")
      .Send(challenge);
  try {
    p.client.GetAsText("http://" + kServiceHost + "/");
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyStatus, 407);
    EXPECT_STREQ(e.what(),
                 "The proxy refused the login as the logged-on user CORP\\alice (SignOn).");
  }
  EXPECT_NE(p.proxy.Received(0).find("\r\nProxy-Authorization: SignOn token\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace proxytest
