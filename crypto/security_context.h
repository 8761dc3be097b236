#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exception.h"

// NTLM and Negotiate as the system itself answers them. Windows: SSPI (secur32.dll, loaded at
// run time), with typed credentials or, without them, the logged-on user's own login (single
// sign-on). Linux: Negotiate through GSSAPI from the Kerberos ticket cache, and no NTLM (the
// NTLM scheme then computes NTLMv2 itself, as it does on Windows where SSPI is missing).
namespace proxytest {

enum TSecurityPackage { spNtlm, spNegotiate };

// SSPI's library, secur32.dll; a setting, so a test can point it at a missing file. Not used
// on Linux.
extern std::string SspiLibraryName;

// A refusal of the system's security package. Status is the package's own code (SSPI's
// SECURITY_STATUS, as 0x80090308 for SEC_E_INVALID_TOKEN; 0 where there is none), and the
// message names it.
class ESecurityContextError : public EException {
 public:
  ESecurityContextError(const std::string& message, uint32_t status)
      : EException(message), Status(status) {}
  uint32_t Status;
};

// Typed credentials in UTF-16, as SSPI takes them. Filled in place and wiped when destroyed,
// so the password's copy lives no longer than the credentials' handle needs it.
struct TSecurityIdentity {
  TSecurityIdentity() = default;
  ~TSecurityIdentity();
  TSecurityIdentity(const TSecurityIdentity&) = delete;
  TSecurityIdentity& operator=(const TSecurityIdentity&) = delete;

  std::u16string User;
  std::u16string Domain;
  std::u16string Password;
};

// Overwrites the bytes of a secret, then empties it.
void WipeSecret(std::string& secret);
void WipeSecret(std::u16string& secret);

// One client-side context of a package towards a host (the proxy, or the origin), for one
// handshake on one connection.
class TSecurityContext {
 public:
  // Raises ESecurityContextError when the system cannot answer package (EGssapiError when
  // Kerberos is missing on Linux) or refuses the credentials. identity null: the logged-on
  // user's login on Windows, the ticket cache on Linux (where typed credentials play no part).
  TSecurityContext(TSecurityPackage package, std::string_view host,
                   const TSecurityIdentity* identity);
  ~TSecurityContext();
  TSecurityContext(const TSecurityContext&) = delete;
  TSecurityContext& operator=(const TSecurityContext&) = delete;

  // One step: the server's token in (empty for the first), the client's token out (may be
  // empty). Raises ESecurityContextError (EGssapiError on Linux) with the system's reason.
  std::string Step(std::string_view server_token);
  // The handshake is complete on the client's side.
  bool Complete() const;
  // "DOMAIN\name" of the logged-on user this context answers as; "" for typed credentials and
  // on Linux.
  const std::string& LoggedOnUser() const;

  // The system answers package itself: on Windows when SSPI loads and has the package; on
  // Linux only Negotiate.
  static bool Provided(TSecurityPackage package);
  // Without a user name the system answers package with the logged-on user's own login:
  // Windows, with SSPI.
  static bool SignsOnAsLoggedOnUser(TSecurityPackage package);
  // Why package cannot be answered without typed credentials now ("" when it can, or when the
  // system finds out only by trying): on Linux a missing Kerberos library or ticket.
  static std::string UnavailableReason(TSecurityPackage package);
  // "DOMAIN\name" of the logged-on user where SignsOnAsLoggedOnUser; "" elsewhere.
  static std::string LoggedOnUserName();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace proxytest
