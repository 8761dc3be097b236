#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/exception.h"

// Kerberos through GSSAPI's C binding (RFC 2744), MIT's libgssapi_krb5.so.2 loaded by name at
// run time, so the program starts on a machine without it. One security context per Negotiate
// handshake (SPNEGO, RFC 4178).
namespace proxytest {

extern std::string GssapiLibraryName;  // kGssapiLibraryFile (crypto/library_names.h)

// A missing library, a missing ticket or a refused context: the message says which.
class EGssapiError : public EException {
 public:
  using EException::EException;
};

// One client-side SPNEGO context towards service@host ("HTTP@proxy.example").
class TGssapiContext {
 public:
  // Loads the library and names the target; raises EGssapiError when the library is missing.
  explicit TGssapiContext(std::string_view service_at_host);
  ~TGssapiContext();
  TGssapiContext(const TGssapiContext&) = delete;
  TGssapiContext& operator=(const TGssapiContext&) = delete;

  // One step of the handshake: the server's token in (empty for the first step), the client's
  // token out (may be empty). Raises EGssapiError with GSSAPI's own reason on failure.
  std::string Step(std::string_view server_token);
  // The context is established (the server's last token was accepted).
  bool Complete() const { return complete_; }

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  bool complete_ = false;
};

// Why Negotiate cannot be answered now ("" when it can): the library or the ticket.
std::string GssapiUnavailableReason();

}  // namespace proxytest
