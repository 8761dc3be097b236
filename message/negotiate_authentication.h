#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "message/authentication.h"

// Negotiate (RFC 4559) as the system answers it, for the service of RequestHost (the proxy for
// a 407, the origin for a 401). Linux: SPNEGO with Kerberos through GSSAPI ("HTTP@<host>"),
// from the user's ticket cache; the user name and password play no part. Windows: SSPI's
// Negotiate ("HTTP/<host>"), with the typed credentials or, without a user name, the logged-on
// user's own login.
namespace proxytest {

class TSecurityContext;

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
  std::string LoggedOnUser() const override;

 protected:
  // Raises EGssapiError when the library or the ticket is missing or the context fails;
  // ESecurityContextError when SSPI refuses.
  TAuthNextAction DecideNext() override;

 private:
  std::unique_ptr<TSecurityContext> context_;
  std::string pending_;
};

}  // namespace proxytest
