/*
 * Drives the HTTP client through proxy and origin authentication with live servers and reads back
 * which scheme it settled on. The fixture keeps one nginx origin and one test CA for the suite,
 * while each proxy test starts a squid of its own with just the schemes it needs. The client keeps
 * its ProxyAuth object, its IO handler and its connection from one request to the next, so a test
 * that wants a fresh negotiation on the same client has to clear them. The origin test leaves the
 * fixture's client alone and builds new ones for each scheme.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/http_client.h"
#include "tests/http/http_test_support.h"
#include "tests/support/auth_server.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/nginx_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_io_handler.h"

// Digest, NTLM and Negotiate against real squid on loopback, each for a plain request and for
// the CONNECT of an https tunnel, and the origin's 401 against the scripted server that checks
// the answers itself.
namespace proxytest {
namespace {

using test::AuthServer;
using test::KerberosRealm;
using test::NginxServer;
using test::SquidServer;

constexpr int32_t kTestReadTimeoutMs = 5000;
const std::string kUser = "alice";
const std::string kPassword = "s3cret";

class AuthRealServersTest : public ::testing::Test {
 protected:
  // The CA comes first because nginx is given its certificate and key, and the body and TLS are
  // configured before Start.
  static void SetUpTestSuite() {
    ca_ = new test::TestCa;
    nginx_ = new NginxServer;
    nginx_->AddBody("/hello", "Hello from nginx");
    nginx_->EnableTls(ca_->ServerCert(), ca_->ServerKey());
    nginx_->Start();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete ca_;
  }

  void SetUp() override {
    client_.ReadTimeout = kTestReadTimeoutMs;
    // nginx presents a certificate from the test CA, so the https requests verify against that CA
    // file.
    tls_.SSLOptions()->RootCertFile = ca_->CaCert();
  }
  // The handler is detached while both objects still exist, so client_ is destroyed with no
  // handler attached.
  void TearDown() override { client_.SetIOHandler(nullptr); }

  // The window's way: the first request carries Basic with the typed credentials.
  void UseProxy(const SquidServer& squid, const std::string& host, const std::string& user,
                const std::string& password) {
    client_.ProxyParams().SetProxyServer(host);
    client_.ProxyParams().SetProxyPort(squid.Port());
    client_.ProxyParams().ProxyUsername = user;
    client_.ProxyParams().ProxyPassword = password;
    // An empty user turns the up-front Basic off, so the first request goes out bare and the
    // proxy's 407 starts the negotiation. ProxyAuth is not touched here: a second call on the same
    // client keeps the scheme object of the first.
    client_.ProxyParams().BasicAuthentication = !user.empty();
  }

  // A plain GET and an https GET through the tunnel, both answered by nginx.
  void PlainAndTunnel(const SquidServer& squid) {
    // The plain request runs before the TLS handler is attached. The handler stays attached on
    // return, so a caller that repeats this pair detaches it first.
    EXPECT_EQ(client_.GetAsText(nginx_->Url("/hello")), "Hello from nginx") << squid.Log();
    client_.SetIOHandler(&tls_);
    EXPECT_EQ(client_.GetAsText(nginx_->TlsUrl("/hello")), "Hello from nginx") << squid.Log();
  }

  static std::string AccessLog(const SquidServer& squid) {
    return test::ReadFile(squid.AccessLogPath());
  }

  static test::TestCa* ca_;
  static NginxServer* nginx_;
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

test::TestCa* AuthRealServersTest::ca_ = nullptr;
NginxServer* AuthRealServersTest::nginx_ = nullptr;

TEST_F(AuthRealServersTest, DigestPlainTunnelAndStaleNonces) {
  SquidServer squid;
  squid.RequireDigestAuth(kUser, kPassword, 2);  // a nonce serves two requests, then is stale
  squid.Start();
  UseProxy(squid, "127.0.0.1", kUser, kPassword);
  // With a nonce good for two requests, four requests outlast at least one, so the client has to
  // take up a new nonce and still return the page.
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(client_.GetAsText(nginx_->Url("/hello")), "Hello from nginx") << i << squid.Log();
  ASSERT_NE(client_.ProxyParams().ProxyAuth, nullptr);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "Digest");
  PlainAndTunnel(squid);
  // The spaces on both sides make this match the whole user field of a log entry, not a part of a
  // URL or a longer name.
  EXPECT_NE(AccessLog(squid).find(" alice "), std::string::npos) << AccessLog(squid);
}

TEST_F(AuthRealServersTest, DigestWrongPasswordNamesTheUserAndTheScheme) {
  SquidServer squid;
  squid.RequireDigestAuth(kUser, kPassword);
  squid.Start();
  for (bool tunnel : {false, true}) {
    UseProxy(squid, "127.0.0.1", kUser, "wrong");
    // Dropping the scheme object makes the second pass negotiate from the start instead of
    // continuing with the Digest state of the first.
    client_.ProxyParams().ProxyAuth.reset();
    // On the second pass the refusal answers the CONNECT, not the GET, and the same message and
    // status are expected.
    if (tunnel) client_.SetIOHandler(&tls_);
    try {
      client_.GetAsText(tunnel ? nginx_->TlsUrl("/hello") : nginx_->Url("/hello"));
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPProtocolException& e) {
      EXPECT_STREQ(e.what(), "The proxy refused the credentials of user \"alice\" (Digest).");
      EXPECT_EQ(e.ReplyStatus, 407);
      // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status code.
      EXPECT_EQ(e.StatusLine.substr(9, 3), "407");
    }
  }
}

TEST_F(AuthRealServersTest, NtlmOnOneKeptConnectionAlsoUnderHttp10) {
  SquidServer squid;
  squid.RequireNtlmAuth();
  squid.Start();
  UseProxy(squid, "127.0.0.1", "CORP\\alice", kPassword);
  // NTLM authenticates a connection, so its messages must all travel on the same one. HTTP/1.0
  // closes after each answer unless keep-alive is agreed, which makes it the harder version to get
  // right.
  client_.ProtocolVersion = pv1_0;
  EXPECT_EQ(client_.GetAsText(nginx_->Url("/hello")), "Hello from nginx") << squid.Log();
  ASSERT_NE(client_.ProxyParams().ProxyAuth, nullptr);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "NTLM");
  client_.ProtocolVersion = pv1_1;
  PlainAndTunnel(squid);
}

TEST_F(AuthRealServersTest, NegotiateWithAKerberosTicket) {
  KerberosRealm realm;
  realm.Start();
  // The ticket has to be in place in this process before the client makes its first request.
  realm.UseInThisProcess();
  SquidServer squid;
  squid.RequireNegotiateAuth(realm.ServicePrincipal(), realm.KeytabPath(),
                             realm.ServerEnvironment());
  squid.Start();
  // The service is HTTP@<proxy host>: the proxy is named as its principal is.
  UseProxy(squid, "localhost", "", "");
  PlainAndTunnel(squid);
  ASSERT_NE(client_.ProxyParams().ProxyAuth, nullptr);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "Negotiate");
  // No user name was given to the client, so this principal can only come from the Kerberos
  // ticket.
  EXPECT_NE(AccessLog(squid).find("alice@PROXYTEST.TEST"), std::string::npos) << AccessLog(squid);
}

// Three passes against one squid remove the preferred scheme each time: Negotiate, then NTLM, then
// Digest by force.
TEST_F(AuthRealServersTest, AllFourOfferedTheStrongestAnswerableIsChosen) {
  KerberosRealm realm;
  realm.Start();
  realm.UseInThisProcess();
  SquidServer squid;
  squid.RequireBasicAuth(kUser, kPassword);
  squid.RequireDigestAuth(kUser, kPassword);
  squid.RequireNtlmAuth();
  squid.RequireNegotiateAuth(realm.ServicePrincipal(), realm.KeytabPath(),
                             realm.ServerEnvironment());
  squid.Start();
  // No Basic first: the 407 decides.
  UseProxy(squid, "localhost", kUser, kPassword);
  client_.ProxyParams().BasicAuthentication = false;
  PlainAndTunnel(squid);
  ASSERT_NE(client_.ProxyParams().ProxyAuth, nullptr);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "Negotiate");

  // Without a ticket Negotiate cannot be answered: NTLM is next.
  test::TempDir empty;
  // The path lies in a new directory where no such file was created, and the final 1 overwrites
  // the value already in the environment.
  setenv("KRB5CCNAME", ("FILE:" + empty.File("none")).c_str(), 1);
  // The old scheme object, the TLS handler left by PlainAndTunnel and the kept connection all go,
  // so that the next pass meets a new 407 rather than a connection that is already authenticated.
  client_.ProxyParams().ProxyAuth.reset();
  client_.SetIOHandler(nullptr);
  client_.CloseConnection();
  PlainAndTunnel(squid);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "NTLM");

  // --auth digest forces Digest.
  client_.ForcedAuthScheme = "Digest";
  // The ticket is still out of reach and NTLM still has its user name, so without the forced
  // scheme this pass would end in NTLM again.
  client_.ProxyParams().ProxyAuth.reset();
  client_.SetIOHandler(nullptr);
  client_.CloseConnection();
  PlainAndTunnel(squid);
  EXPECT_EQ(client_.ProxyParams().ProxyAuth->SchemeName(), "Digest");
}

TEST_F(AuthRealServersTest, NoAnswerableSchemeSaysWhatIsMissing) {
  SquidServer squid;
  squid.RequireNtlmAuth();
  squid.RequireDigestAuth(kUser, kPassword);
  squid.Start();
  UseProxy(squid, "127.0.0.1", "", "");
  try {
    client_.GetAsText(nginx_->Url("/hello"));
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    // The message lists the offered schemes first and then gives a reason for each one that could
    // not be used.
    EXPECT_STREQ(e.what(),
                 "The proxy asks for NTLM, Digest; NTLM: no user name; Digest: no user name.");
  }
}

// The origin's 401, checked by the scripted server against the password.
TEST_F(AuthRealServersTest, OriginChallengesAnsweredPerScheme) {
  // An empty algorithm marks the schemes that have none; the server's constructor still gets "MD5"
  // for them.
  struct Case {
    AuthServer::Scheme scheme;
    std::string algorithm;
    std::string user;
  };
  const Case cases[] = {
      {AuthServer::kDigest, "MD5", kUser},
      {AuthServer::kDigest, "SHA-256-sess", kUser},
      {AuthServer::kNtlm, "", "CORP\\alice"},
      {AuthServer::kBasic, "", kUser},
  };
  for (const auto& c : cases) {
    AuthServer origin(c.scheme, c.user, kPassword, c.algorithm.empty() ? "MD5" : c.algorithm);
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/x";
    THTTP client;
    client.ReadTimeout = kTestReadTimeoutMs;
    client.Request().Username = c.user;
    client.Request().Password = kPassword;
    // Basic keeps its ways: the program hands over the credentials.
    client.OnAuthorization = [](TCustomHTTP*, TAuthentication*, bool& handled) { handled = true; };
    client.HTTPOptions.Include(hoInProcessAuth);
    EXPECT_EQ(client.GetAsText(url), "ok") << c.user << " " << c.algorithm;
    // The second request shows that the credentials keep working after the first exchange has
    // finished.
    EXPECT_EQ(client.GetAsText(url), "ok") << "again on the same connection";
    EXPECT_GE(origin.Accepted(), 2);

    // A separate client starts with no accepted credentials or open connection from the successful
    // one.
    THTTP wrong;
    wrong.ReadTimeout = kTestReadTimeoutMs;
    wrong.Request().Username = c.user;
    wrong.Request().Password = "wrong";
    wrong.HTTPOptions.Include(hoInProcessAuth);
    wrong.OnAuthorization = [](TCustomHTTP*, TAuthentication*, bool& handled) { handled = true; };
    try {
      wrong.GetAsText(url);
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPProtocolException& e) {
      EXPECT_EQ(e.ReplyStatus, 401);
      EXPECT_NE(std::string(e.what()).find("The server refused the credentials of user"),
                std::string::npos)
          << e.what();
    }
    // The server's own count confirms that it rejected an answer, so the exception does not merely
    // report the first challenge.
    EXPECT_GE(origin.Refused(), 1);
  }
}

}  // namespace
}  // namespace proxytest
