#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/auth_server.h"
#include "tests/support/child_process.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"

// The authenticating fixtures checked against curl, an independent client: what they accept
// and refuse is then known to be the protocol, not only this project's idea of it.
namespace proxytest::test {
namespace {

const std::string kCurl = "/usr/bin/curl";

// curl's status code for the request, with the given options.
std::string CurlStatus(const std::vector<std::string>& options, const std::string& url) {
  RequireProgram(kCurl);
  std::vector<std::string> argv = {kCurl,          "-s",         "-o", "/dev/null", "-w",
                                   "%{http_code}", "--max-time", "10", "--noproxy", ""};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(url);
  return RunCommand(argv).output;
}

std::string Url(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

// An origin behind the proxy that answers every request with 200.
struct Origin {
  Origin() {
    server.DefaultScript()
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        .Close();
  }
  ScriptedServer server;
};

TEST(AuthServerVsCurl, NtlmV2IsCheckedAgainstThePassword) {
  AuthServer origin(AuthServer::kNtlm, "CORP\\alice", "s3cret");
  EXPECT_EQ(CurlStatus({"--ntlm", "-u", "CORP\\alice:s3cret"}, Url(origin.Port())), "200");
  EXPECT_EQ(origin.Accepted(), 1);
  EXPECT_EQ(CurlStatus({"--ntlm", "-u", "CORP\\alice:wrong"}, Url(origin.Port())), "401");
  EXPECT_EQ(CurlStatus({"--ntlm", "-u", "OTHER\\alice:s3cret"}, Url(origin.Port())), "401");
  EXPECT_EQ(origin.Refused(), 2);
  EXPECT_EQ(origin.Accepted(), 1);
}

TEST(AuthServerVsCurl, DigestIsCheckedAgainstThePassword) {
  // A list offers one challenge for each algorithm: curl answers one of them.
  for (const std::string algorithm : {"MD5", "SHA-256", "SHA-256,MD5"}) {
    AuthServer origin(AuthServer::kDigest, "alice", "s3cret", algorithm);
    EXPECT_EQ(CurlStatus({"--digest", "-u", "alice:s3cret"}, Url(origin.Port())), "200")
        << algorithm;
    EXPECT_EQ(CurlStatus({"--digest", "-u", "alice:wrong"}, Url(origin.Port())), "401")
        << algorithm;
    EXPECT_EQ(origin.Accepted(), 1);
    EXPECT_EQ(origin.Refused(), 1);
  }
}

TEST(AuthServerVsCurl, BasicIsCheckedAgainstThePassword) {
  AuthServer origin(AuthServer::kBasic, "alice", "s3cret");
  EXPECT_EQ(CurlStatus({"-u", "alice:s3cret"}, Url(origin.Port())), "200");
  EXPECT_EQ(CurlStatus({"-u", "alice:wrong"}, Url(origin.Port())), "401");
}

// As a proxy: the same checks on Proxy-Authorization, and the faults the client must name.
TEST(AuthServerVsCurl, AsAProxy) {
  struct Case {
    AuthServer::Scheme scheme;
    std::string option;
    std::string credentials;
    std::string status;
  };
  const Case cases[] = {
      {AuthServer::kDigest, "--proxy-digest", "alice:s3cret", "200"},
      {AuthServer::kDigest, "--proxy-digest", "alice:wrong", "407"},
      {AuthServer::kNtlm, "--proxy-ntlm", "CORP\\alice:s3cret", "200"},
      {AuthServer::kNtlm, "--proxy-ntlm", "CORP\\alice:wrong", "407"},
      {AuthServer::kBasic, "--proxy-basic", "alice:s3cret", "200"},
  };
  for (const auto& c : cases) {
    AuthServer proxy(c.scheme, c.scheme == AuthServer::kNtlm ? "CORP\\alice" : "alice", "s3cret");
    proxy.ActAsProxy();
    EXPECT_EQ(CurlStatus({"-x", "127.0.0.1:" + std::to_string(proxy.Port()), c.option, "-U",
                          c.credentials},
                         "http://origin.invalid/x"),
              c.status)
        << c.option << " " << c.credentials;
  }
}

// The faults: curl too meets a stale nonce with a new answer, and gets no further with an NTLM
// challenge it cannot read or a connection closed after it.
TEST(AuthServerVsCurl, ProxyFaults) {
  AuthServer stale(AuthServer::kDigest, "alice", "s3cret", "MD5", AuthServer::kAlwaysStale);
  stale.ActAsProxy();
  EXPECT_EQ(CurlStatus({"-x", "127.0.0.1:" + std::to_string(stale.Port()), "--proxy-digest", "-U",
                        "alice:s3cret"},
                       "http://origin.invalid/x"),
            "407");
  EXPECT_GE(stale.StaleNonces(), 1);
  EXPECT_EQ(stale.Refused(), 0) << "every answer was right, only stale";
  for (const auto fault : {AuthServer::kCloseAfterChallenge, AuthServer::kBadTargetInfo}) {
    AuthServer ntlm(AuthServer::kNtlm, "CORP\\alice", "s3cret");
    ntlm.ActAsProxy();
    ntlm.FailNtlm(fault);
    EXPECT_NE(CurlStatus({"-x", "127.0.0.1:" + std::to_string(ntlm.Port()), "--proxy-ntlm", "-U",
                          "CORP\\alice:s3cret"},
                         "http://origin.invalid/x"),
              "200")
        << fault;
    EXPECT_EQ(ntlm.Accepted(), 0) << fault;
  }
}

TEST(SquidAuthVsCurl, DigestAndNtlm) {
  Origin origin;
  SquidServer squid;
  squid.RequireDigestAuth("alice", "s3cret");
  squid.Start();
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.Port());
  EXPECT_EQ(
      CurlStatus({"-x", proxy, "--proxy-digest", "-U", "alice:s3cret"}, Url(origin.server.Port())),
      "200")
      << squid.Log();
  EXPECT_EQ(
      CurlStatus({"-x", proxy, "--proxy-digest", "-U", "alice:wrong"}, Url(origin.server.Port())),
      "407");

  SquidServer ntlm;
  ntlm.RequireNtlmAuth();
  ntlm.Start();
  EXPECT_EQ(CurlStatus({"-x", "127.0.0.1:" + std::to_string(ntlm.Port()), "--proxy-ntlm", "-U",
                        "CORP\\alice:any"},
                       Url(origin.server.Port())),
            "200")
      << ntlm.Log();
}

TEST(SquidAuthVsCurl, NegotiateWithALoopbackRealm) {
  const auto started = std::chrono::steady_clock::now();
  KerberosRealm realm;
  realm.Start();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(2)) << "the realm is meant to start well under a second";
  Origin origin;
  SquidServer squid;
  squid.RequireNegotiateAuth(realm.ServicePrincipal(), realm.KeytabPath(),
                             realm.ServerEnvironment());
  squid.Start();
  realm.UseInThisProcess();  // curl inherits KRB5_CONFIG and KRB5CCNAME
  const std::string proxy = "localhost:" + std::to_string(squid.Port());
  EXPECT_EQ(CurlStatus({"-x", proxy, "--proxy-negotiate", "-U", ":"}, Url(origin.server.Port())),
            "200")
      << squid.Log();
  EXPECT_EQ(CurlStatus({"-x", proxy}, Url(origin.server.Port())), "407");
}

}  // namespace
}  // namespace proxytest::test
