#pragma once

#include <cstdint>
#include <exception>

#include "tls/openssl_binding.h"
#include "tls/peer_report.h"
#include "tls/ssl_options.h"
#include "tls/tls_events.h"

namespace proxytest {

// What a callback finds on the object it runs for (a context, or a session) and leaves there:
// the handler whose events it fires, and an exception it caught. TSSLContext and TSSLSocket
// are one, so the callbacks need neither class.
class TTlsCallbackState {
 public:
  // The client or server IO handler whose events the callbacks fire; not owned.
  TTlsEventHandler* OwnerHandler = nullptr;
  // An exception a callback caught (it must not cross OpenSSL); rethrown once the OpenSSL call
  // that ran the callback has returned.
  std::exception_ptr PendingFailure;

 protected:
  explicit TTlsCallbackState(TTlsEventHandler* owner_handler = nullptr)
      : OwnerHandler(owner_handler) {}
  ~TTlsCallbackState() = default;
  // Raises PendingFailure, if any, and clears it.
  void RethrowPendingFailure();
};

// A session as the callbacks find it through its SSL's ex-data (AttachSessionObject with a
// pointer to this base): besides the above, the report a refused certificate is noted in and
// the settings of the session's context.
class TTlsSessionState : public TTlsCallbackState {
 public:
  virtual ~TTlsSessionState() = default;

  // The settings of the context the session runs with; nullptr before a handshake.
  virtual const TSSLSettings* ContextSettings() const = 0;

  // What the last client handshake found out about the server.
  TTlsPeerReport Report;

 protected:
  using TTlsCallbackState::TTlsCallbackState;
};

// The three OpenSSL callbacks, each run under its lock. They reach the events of the handler
// that owns the context or session through its TTlsEventHandler.

// Copies the handler's password into OpenSSL's buffer, cut so that it and a NUL fit; returns
// the number of password characters copied. data is the context's TTlsCallbackState.
int KeyPasswordCallback(char* buffer, int size, int rwflag, void* data);
// Reports "SSL status: \"<state>\"" for every state change of a session.
void StatusInfoCallback(const SSL* session, int where, int value);
// Asks the program about each certificate of the chain; refuses any deeper than VerifyDepth.
int PeerCertCallback(int preverify_ok, X509_STORE_CTX* store_context);
// Installed when the program asks nothing: keeps OpenSSL's verdict. Both callbacks note the
// first refusal (its error and chain position) in the session's report, and let a refused
// certificate through when the context accepts refused certificates.
int RecordingVerifyCallback(int preverify_ok, X509_STORE_CTX* store_context);
// Run when the server asks for a client certificate and the context has none: notes the
// request in the session's report and presents none.
int ClientCertificateCallback(SSL* session, X509** certificate, EVP_PKEY** key);

}  // namespace proxytest
