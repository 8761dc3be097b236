#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "message/authentication.h"

// Negotiate (RFC 4559): SPNEGO with Kerberos through GSSAPI, for the service "HTTP@<host>"
// (RequestHost: the proxy for a 407, the origin for a 401), from the user's ticket cache.
// The user name and password play no part.
namespace proxytest {

class TGssapiContext;

class TNegotiateAuthentication : public TAuthentication {
 public:
  TNegotiateAuthentication();
  ~TNegotiateAuthentication() override;

  static const TAuthenticationClass& Class();

  int32_t StepCount() const override { return 1; }
  void Restart() override;
  // The token of the current step, once (the context is bound to the connection).
  std::string CredentialValue() override;
  bool KeepsConnection() const override { return true; }
  std::string SchemeName() const override { return "Negotiate"; }

 protected:
  // Raises EGssapiError when the library or the ticket is missing or the context fails.
  TAuthNextAction DecideNext() override;

 private:
  std::unique_ptr<TGssapiContext> context_;
  std::string pending_;
};

}  // namespace proxytest
