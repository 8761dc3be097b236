#pragma once

#include <cstdint>
#include <string>

#include "message/authentication.h"

// Digest access authentication (RFC 7616): MD5, MD5-sess, SHA-256 and SHA-256-sess; qop "auth",
// or "auth-int" when the server offers it alone; a fresh client nonce from OpenSSL's random
// generator per server nonce, and a counted nc for every request written with that nonce.
namespace proxytest {

class TDigestAuthentication : public TAuthentication {
 public:
  static const TAuthenticationClass& Class();

  int32_t StepCount() const override { return 1; }
  void Restart() override;
  std::string CredentialValue() override;
  bool KeepsConnection() const override { return false; }
  // qop=auth-int hashes the entity body into the response (RFC 7616, 3.4.3).
  bool SignsRequestBody() const override { return Qop == "auth-int"; }
  std::string SchemeName() const override { return "Digest"; }

  // The challenge's values in use.
  std::string Realm;
  std::string Nonce;
  std::string Opaque;
  std::string Algorithm;  // as the server named it; MD5 when it named none
  std::string Qop;        // "auth", "auth-int" or "" (RFC 2069 form)
  std::string ClientNonce;
  uint32_t NonceCount = 0;  // of the last value written

  // The response value itself, for the given count and client nonce (tests use the published
  // examples through it).
  std::string ResponseFor(const std::string& nc, const std::string& cnonce) const;
  // Whether an algorithm named by a challenge is one this scheme answers.
  static bool SupportsAlgorithm(const std::string& algorithm);

 protected:
  TAuthNextAction DecideNext() override;

 private:
  // The challenge to answer: the first with a nonce and an algorithm this scheme knows.
  const TAuthChallenge* ChosenChallenge() const;
  void TakeChallenge(const TAuthChallenge& challenge);
};

}  // namespace proxytest
