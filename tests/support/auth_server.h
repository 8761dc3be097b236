#pragma once

#include <atomic>
#include <string>

#include "tests/support/scripted_server.h"

namespace proxytest::test {

// An origin on loopback that asks for one authentication scheme (401) and checks the answer
// against a known password itself, so a wrong password is refused (squid's ntlm_fake_auth takes
// any). Every connection is served until the client closes it; requests are answered one by
// one, and a request that passes gets "200 OK" with the body "ok".
//
//   AuthServer origin(AuthServer::kNtlm, "DOMAIN\\user", "secret");
//   ... GET http://127.0.0.1:origin.Port()/ with the credentials ...
//   EXPECT_EQ(origin.Accepted(), 1);
//
// NTLM: NTLMv2 only (an NTLMv1 or LM-only answer is refused); the challenge carries target
// information with a time stamp. Digest: RFC 7616 with qop "auth" and the given algorithm; the
// nonce goes stale after staleAfter uses (0: never).
class AuthServer {
 public:
  enum Scheme { kBasic, kDigest, kNtlm };

  AuthServer(Scheme scheme, std::string user, std::string password,
             std::string digestAlgorithm = "MD5", int staleAfter = 0);
  ~AuthServer();
  AuthServer(const AuthServer&) = delete;
  AuthServer& operator=(const AuthServer&) = delete;

  int Port() const { return server_.Port(); }
  ScriptedServer& Server() { return server_; }
  // Requests let through, and answers whose credentials were refused.
  int Accepted() const { return accepted_; }
  int Refused() const { return refused_; }
  int StaleNonces() const { return stale_; }

 private:
  struct Connection;
  void Serve(int fd);
  // The status and extra header lines for one request's credentials ("" when it passes).
  std::string Check(Connection& connection, const std::string& method, const std::string& target,
                    const std::string& credentials);

  Scheme scheme_;
  std::string user_;
  std::string password_;
  std::string digestAlgorithm_;
  int staleAfter_;
  std::atomic<int> accepted_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> stale_{0};
  ScriptedServer server_;
};

}  // namespace proxytest::test
