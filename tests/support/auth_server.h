#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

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
// information with a time stamp. Digest: RFC 7616 with qop "auth" and the given algorithm (a
// comma-separated list offers one challenge line for each, in that order; an answer with any of
// them that the server computes passes: MD5, SHA-256 and their -sess forms); the
// nonce goes stale after staleAfter uses (0: never; kAlwaysStale: even a right answer to a fresh
// nonce is told its nonce is stale).
//
// As a proxy (ActAsProxy) it asks with 407 and Proxy-Authenticate, reads Proxy-Authorization,
// and answers a request that passes itself, with "ok"; it forwards nothing.
class AuthServer {
 public:
  enum Scheme { kBasic, kDigest, kNtlm };
  static constexpr int kAlwaysStale = -1;
  // What goes wrong after the NTLM challenge: the connection closes after it (announced with
  // "Connection: close" or not), or its target information points outside the message.
  enum NtlmFault { kNoFault, kCloseAfterChallenge, kAnnouncedCloseAfterChallenge, kBadTargetInfo };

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

  void ActAsProxy() { proxy_ = true; }
  void FailNtlm(NtlmFault fault) { ntlmFault_ = fault; }
  // Every credentials value received ("Authorization", or "Proxy-Authorization" as a proxy), in
  // order, and the number of requests that carried the other side's header.
  std::vector<std::string> Credentials() const;
  int OtherSideCredentials() const { return otherSide_; }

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
  std::atomic<bool> proxy_{false};
  std::atomic<NtlmFault> ntlmFault_{kNoFault};
  std::atomic<int> otherSide_{0};
  mutable std::mutex credentialsLock_;
  std::vector<std::string> credentials_;
  ScriptedServer server_;
};

}  // namespace proxytest::test
