// proxytest-cli's authentication where it meets real peers: squid offering two schemes, an
// origin's 401 through a proxy (plain and inside a CONNECT tunnel), a redirect to a host that
// asks for credentials, Digest challenges to choose among, a user name Basic cannot carry, and
// proxies whose challenges go wrong (the scripted AuthServer, checked against curl in
// tests/support/auth_servers_test.cpp).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/failure_class.h"
#include "cli/cli_runner.h"
#include "message/base64.h"
#include "tests/support/auth_server.h"
#include "tests/support/environment_variable.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_relay.h"

namespace proxytest {
namespace {

using test::AuthServer;
using test::NginxServer;
using test::SquidServer;

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPasswordVariable = "PROXYTEST_CLI_AUTH_TEST_PASSWORD";
constexpr int kProxyRefused = ExitStatusOf(fcProxyAuthRefused);
constexpr int kErrorStatus = ExitStatusOf(fcErrorStatus);

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Local(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Started once: squid with two schemes each (the proxy's Basic knows only "vek"), squid with
// Basic alone for the origin tests, the origins that check their 401 answers, and nginx as the
// TLS face of those origins and as the place redirects start from.
struct Servers {
  test::TestCa ca;
  SquidServer basic_ntlm;
  SquidServer basic_digest;
  SquidServer basic;
  AuthServer digest_origin{AuthServer::kDigest, "alice", "s3cret"};
  AuthServer basic_origin{AuthServer::kBasic, "alice", "s3cret"};
  AuthServer ntlm_origin{AuthServer::kNtlm, "alice", "s3cret"};
  // NTLM authenticates the connection: its TLS face keeps one upstream connection per client's.
  test::TlsRelay ntlm_tls{ca.ServerCert(), ca.ServerKey(), ntlm_origin.Port()};
  NginxServer nginx;
  test::TempDir dir{"proxytest-cli-auth"};
  std::string settings;

  Servers() {
    basic_ntlm.RequireBasicAuth("vek", "qzx");
    basic_ntlm.RequireNtlmAuth();
    basic_ntlm.Start();
    basic_digest.RequireBasicAuth("vek", "qzx");
    basic_digest.RequireDigestAuth("alice", "qzx");
    basic_digest.Start();
    basic.RequireBasicAuth("vek", "qzx");
    basic.Start();
    nginx.AddBody("/x", "ok");
    nginx.AddLocation("/digest", "proxy_pass http://" + Local(digest_origin.Port()) + ";");
    nginx.AddLocation("/basic", "proxy_pass http://" + Local(basic_origin.Port()) + ";");
    nginx.AddRedirect("/elsewhere", 302, "http://" + Local(basic_origin.Port()) + "/x");
    nginx.AddRedirect("/here", 302, "/digest");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    settings = dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                             "\nDefaultProxyPassword=qzx\nReadTimeout=5000\n");
  }
};

class CliAuthTest : public test::TSharedServersTest<Servers> {
 protected:
  // Runs the CLI in this process, the proxy's password from the environment.
  static CliRun Cli(std::vector<std::string> args, const std::string& password = "qzx") {
    test::PutVariable(kPasswordVariable, password);
    args.insert(args.begin(), {"--settings", S().settings, "--password-env", kPasswordVariable,
                               "--ca-file", S().ca.CaCert()});
    std::istringstream in;
    std::ostringstream out, err;
    CliRun run;
    run.status = RunCli(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  static std::string Plain(const std::string& path) { return S().nginx.Url(path); }
  static std::string Tls(const std::string& path) { return S().nginx.TlsUrl(path); }
  // The URL with user info after its "//".
  static std::string WithUser(const std::string& url, const std::string& user_info) {
    const size_t slashes = url.find("//") + 2;
    return url.substr(0, slashes) + user_info + "@" + url.substr(slashes);
  }
};

std::string ProxyText(const SquidServer& squid) {
  return "127.0.0.1:" + std::to_string(squid.Port());
}

TEST_F(CliAuthTest, RefusedPreemptiveBasicIsAChallengeLikeAnyOther) {
  struct Case {
    const char* name;
    const SquidServer& squid;
    std::string user;
    std::string password;
    std::string auth;
    bool https;
    int status;
    std::string error;  // the start of the error line; "" for none
  };
  const Case cases[] = {
      {"NTLM after Basic", S().basic_ntlm, "CORP\\alice", "qzx", "any", false, 0, ""},
      {"--auth ntlm, tunnel", S().basic_ntlm, "CORP\\alice", "qzx", "ntlm", true, 0, ""},
      {"--auth basic stays refused", S().basic_ntlm, "CORP\\alice", "qzx", "basic", false,
       kProxyRefused, "Error: The proxy refused the credentials of user \"CORP\\alice\" (Basic)."},
      {"Digest after Basic", S().basic_digest, "alice", "qzx", "any", false, 0, ""},
      {"--auth digest, tunnel", S().basic_digest, "alice", "qzx", "digest", true, 0, ""},
      {"Digest refused too", S().basic_digest, "alice", "wrong", "any", false, kProxyRefused,
       "Error: The proxy refused the credentials of user \"alice\" (Digest)."},
  };
  for (const Case& c : cases) {
    CliRun run = Cli({"--proxy", ProxyText(c.squid), "--user", c.user, "--auth", c.auth, "--url",
                      c.https ? Tls("/x") : Plain("/x")},
                     c.password);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, "ok") << c.name;
    }
    EXPECT_TRUE(run.err.starts_with(c.error)) << c.name << "\n" << run.err;
  }
}

TEST_F(CliAuthTest, OriginChallengeIsAnsweredThroughAProxyAsWithoutOne) {
  struct Case {
    const char* name;
    AuthServer& origin;
    std::string url;
    std::string user_info;
    bool proxy;
  };
  const std::string basic_origin = "http://" + Local(S().basic_origin.Port()) + "/x";
  const std::string digest_origin = "http://" + Local(S().digest_origin.Port()) + "/x";
  const std::string ntlm_tls = "https://localhost:" + std::to_string(S().ntlm_tls.Port()) + "/x";
  const std::string alice = "alice:s3cret";
  const Case cases[] = {
      {"Digest, direct", S().digest_origin, digest_origin, alice, false},
      {"Digest, plain through the proxy", S().digest_origin, digest_origin, alice, true},
      {"Digest, in the tunnel", S().digest_origin, Tls("/digest"), alice, true},
      {"Basic, direct", S().basic_origin, basic_origin, alice, false},
      {"Basic, plain through the proxy", S().basic_origin, basic_origin, alice, true},
      {"Basic, in the tunnel", S().basic_origin, Tls("/basic"), alice, true},
      {"NTLM over TLS, direct", S().ntlm_origin, ntlm_tls, alice, false},
      {"NTLM, in the tunnel", S().ntlm_origin, ntlm_tls, alice, true},
  };
  const std::string proxy_credentials = "Basic " + EncodeText<TEncoderMIME>("vek:qzx");
  for (const Case& c : cases) {
    const int accepted = c.origin.Accepted();
    CliRun run = Cli({"-v", "--proxy", c.proxy ? ProxyText(S().basic) : "", "--user", "vek",
                      "--url", WithUser(c.url, c.user_info)});
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, "ok") << c.name;
    EXPECT_EQ(c.origin.Accepted(), accepted + 1) << c.name;
    // The answers go through the tunnel the call opened: one CONNECT.
    size_t connects = 0;
    for (size_t at = 0; (at = run.err.find("\n> CONNECT ", at)) != std::string::npos; ++at)
      ++connects;
    EXPECT_EQ(connects, c.url.starts_with("https") && c.proxy ? 1u : 0u) << c.name;
    // Neither side's credentials reach the other: the proxy took vek's (else 407), and the
    // origin got neither a Proxy-Authorization nor vek's Basic value.
    EXPECT_EQ(c.origin.OtherSideCredentials(), 0) << c.name;
    for (const std::string& value : c.origin.Credentials())
      EXPECT_NE(value, proxy_credentials) << c.name;
  }
}

// The origin closes the tunnel after its 401: the answer goes through a new one.
TEST_F(CliAuthTest, TunnelClosedAfterTheChallengeIsOpenedAgainForTheAnswer) {
  const std::string body = "authentication required";
  test::ScriptedServer origin;
  origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body)
      .Close();
  origin.OnConnection(1)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .StayOpen();
  test::TlsRelay tls(S().ca.ServerCert(), S().ca.ServerKey(), origin.Port());
  CliRun run = Cli({"--proxy", ProxyText(S().basic), "--user", "vek", "--url",
                    "https://alice:s3cret@localhost:" + std::to_string(tls.Port()) + "/x"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok");
  ASSERT_TRUE(origin.WaitReceivedContains(1, "Authorization: Basic "));
}

TEST_F(CliAuthTest, RedirectedRequestIsAnsweredWhereItWentAndNotForAnotherHost) {
  // Another host asks for credentials the client has none for: its 401 ends the call.
  const int refused_before = S().basic_origin.Refused();
  CliRun other = Cli({"--proxy", "", "-v", "--url", WithUser(Tls("/elsewhere"), "alice:s3cret")});
  EXPECT_EQ(other.status, kErrorStatus) << other.err;
  EXPECT_TRUE(other.err.ends_with("Error: HTTP/1.1 401 Unauthorized. (reply from " +
                                  Local(S().basic_origin.Port()) + ")\n"))
      << other.err;
  size_t requests = 0;
  for (size_t at = 0; (at = other.err.find("\n> GET ", at)) != std::string::npos; ++at)
    ++requests;
  EXPECT_EQ(requests, 2u) << other.err;  // the first URL and the redirect, nothing more
  EXPECT_EQ(S().basic_origin.Refused(), refused_before) << "no credentials were sent to it";

  // The same origin asks after a redirect: the redirected request is answered, not the first.
  CliRun same = Cli({"--proxy", "", "--url", WithUser(Tls("/here"), "alice:s3cret")});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "ok");
}

// RFC 7616, 3.7: of several Digest challenges the first one the client supports is taken.
TEST_F(CliAuthTest, DigestTakesTheFirstChallengeItSupports) {
  struct Case {
    std::string offers;
    std::string used;  // the algorithm answered; "" when none could be
  };
  const Case cases[] = {
      {"SHA-512-256,SHA-256,MD5", "SHA-256"},
      {"SHA-512-256,MD5", "MD5"},
      {"MD5,SHA-256", "MD5"},
      {"SHA-512-256", ""},
  };
  for (const Case& c : cases) {
    for (const bool proxy : {false, true}) {
      AuthServer server(AuthServer::kDigest, "alice", "s3cret", c.offers);
      if (proxy) server.ActAsProxy();
      const std::string at = "http://" + Local(server.Port()) + "/x";
      CliRun run = proxy ? Cli({"--proxy", Local(server.Port()), "--user", "alice", "--url",
                                "http://origin.invalid/x"},
                               "s3cret")
                         : Cli({"--proxy", "", "--url", WithUser(at, "alice:s3cret")});
      const std::string name = c.offers + (proxy ? " (proxy)" : " (origin)");
      if (c.used.empty()) {
        EXPECT_EQ(run.status, proxy ? kProxyRefused : kErrorStatus) << name << "\n" << run.err;
        EXPECT_TRUE(run.err.starts_with(std::string("Error: The ") + (proxy ? "proxy" : "server") +
                                        " asks for Digest; Digest: the algorithm SHA-512-256 "
                                        "is not supported."))
            << name << "\n"
            << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
      EXPECT_EQ(run.out, "ok") << name;
      ASSERT_FALSE(server.Credentials().empty()) << name;
      EXPECT_NE(server.Credentials().back().find(", algorithm=" + c.used + ","), std::string::npos)
          << name << ": " << server.Credentials().back();
    }
  }
}

// RFC 7617, 2: a user-id with a colon cannot be told from its password.
TEST_F(CliAuthTest, UserNameWithAColonIsRefusedBeforeAnythingIsSent) {
  for (const bool https : {false, true}) {
    test::ScriptedServer proxy;
    CliRun run = Cli({"--proxy", Local(proxy.Port()), "--user", "a:b", "--url",
                      https ? Tls("/x") : Plain("/x")});
    EXPECT_EQ(run.status, ExitStatusOf(fcFailure)) << run.err;
    EXPECT_EQ(run.err,
              "Error: The user name \"a:b\" contains \":\", which Basic authentication cannot "
              "send (RFC 7617).\n");
    EXPECT_EQ(proxy.ConnectionCount(), 0u);
  }
}

TEST_F(CliAuthTest, NonceDeclaredStaleForeverEndsTheRetries) {
  for (const bool https : {false, true}) {
    AuthServer proxy(AuthServer::kDigest, "alice", "s3cret", "MD5", AuthServer::kAlwaysStale);
    proxy.ActAsProxy();
    CliRun run = Cli({"--proxy", Local(proxy.Port()), "--user", "alice", "--url",
                      https ? Tls("/x") : Plain("/x")},
                     "s3cret");
    EXPECT_EQ(run.status, kProxyRefused) << run.err;
    EXPECT_TRUE(
        run.err.starts_with("Error: The proxy kept declaring the nonce stale (Digest): "
                            "every answer to a fresh nonce was refused as stale."))
        << run.err;
    EXPECT_EQ(proxy.Refused(), 0) << "every answer was right";
    EXPECT_EQ(proxy.StaleNonces(), 3);
  }
}

TEST_F(CliAuthTest, NtlmChallengeThatGoesWrongIsNamedAsSuch) {
  struct Case {
    AuthServer::NtlmFault fault;
    std::string error;
  };
  const Case cases[] = {
      {AuthServer::kCloseAfterChallenge,
       "Error: The proxy closed the connection after its NTLM challenge."},
      {AuthServer::kAnnouncedCloseAfterChallenge,
       "Error: The proxy closed the connection after its NTLM challenge."},
      {AuthServer::kBadTargetInfo,
       "Error: The proxy's NTLM challenge is malformed: its target information lies outside the "
       "message."},
  };
  for (const Case& c : cases) {
    for (const bool https : {false, true}) {
      AuthServer proxy(AuthServer::kNtlm, "CORP\\alice", "s3cret");
      proxy.ActAsProxy();
      proxy.FailNtlm(c.fault);
      CliRun run = Cli({"--proxy", Local(proxy.Port()), "--user", "CORP\\alice", "--auth", "ntlm",
                        "--url", https ? Tls("/x") : Plain("/x")},
                       "s3cret");
      EXPECT_EQ(run.status, kProxyRefused) << c.fault << https << "\n" << run.err;
      EXPECT_TRUE(run.err.starts_with(c.error)) << c.fault << https << "\n" << run.err;
      EXPECT_EQ(proxy.Refused(), 0) << "no answer to the challenge was sent";
    }
  }
}

}  // namespace
}  // namespace proxytest
