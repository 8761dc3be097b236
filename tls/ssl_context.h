#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "component/component.h"
#include "tls/context_cache.h"
#include "tls/openssl_binding.h"
#include "tls/ssl_options.h"
#include "tls/tls_callbacks.h"

namespace proxytest {

enum TlsContextKind { tckClient, tckServer };

// The one way this program's clients verify a server, the request's, the diagnosis's and the
// PAC fetch's alike: OpenSSL's verification of the whole chain within its own depth limit and
// the host checked in the handshake, with no program callback and no depth of the caller's
// (the depth of VerifyMode's callback counts from the server's certificate, and a deep private
// chain is still a good one).
void UseServerVerification(TSSLSettings& settings);

// One OpenSSL SSL_CTX built from a copy of a handler's TLS settings. Creating the first
// context of the process starts the TLS library ("Could not load SSL library." when it cannot
// be loaded). Contexts with the same trust settings share one loaded trust store, and a client
// context without its own certificate or key is built once per distinct settings and reused.
class TSSLContext : public TSSLSettings, public TTlsCallbackState {
 public:
  TSSLContext();
  ~TSSLContext();
  TSSLContext(const TSSLContext&) = delete;
  TSSLContext& operator=(const TSSLContext&) = delete;

  // Takes a handler's settings: files, verification, cipher list, method and mode.
  void CopySettings(const TSSLOptions& options);
  // Builds CtxHandle afresh: method, password callback, trusted certificates, own certificate
  // and key, status callback, cipher list, verification, client CA names.
  void BuildContext(TlsContextKind kind);
  // The OpenSSL method for Method and Mode; EOSSLModeNotSet / EOSSLGetMethodError.
  const SSL_METHOD* PickMethod();
  void ApplyVerifyMode(TSSLVerifyModeSet verify_mode, bool with_callback);
  bool LoadRootCertificates();
  bool LoadCertificate();
  bool LoadPrivateKey();
  void ReleaseContext();

  SSL_CTX* CtxHandle = nullptr;
  bool StatusInfoWanted = false;
  bool VerifyCallbackWanted = false;
  int32_t SessionIdContext = 1;

  // Live contexts of the process, for leak checks.
  static int32_t LiveCount();

 private:
  // Everything a client context is built from; nullopt when it must not be reused.
  std::optional<TContextKey> ReuseKey(TlsContextKind kind) const;
  void KeepModernProtocolFloor();
  void LoadTrustedCertificates();
};

}  // namespace proxytest
