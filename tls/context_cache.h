#pragma once

#include <cstdint>
#include <string>

#include "tls/openssl_binding.h"
#include "tls/ssl_options.h"

namespace proxytest {

// Client contexts kept for reuse: a connection with the same settings as an earlier one takes
// the context built then (reference counted by OpenSSL), so a tunnelled connect costs what a
// bare OpenSSL client does. The key names every setting the context was built from, the
// trusted files with their identity among them.

// Names everything a kept context was built from: the settings, the two callbacks it installs,
// and the identity of the trusted files (so a changed file is a new key).
struct TContextKey {
  TSSLSettings Settings;
  bool StatusInfoWanted = false;
  bool VerifyCallbackWanted = false;
  std::string TrustStore;

  bool operator==(const TContextKey&) const = default;
};

// The kept context of that key with a reference for the caller; nullptr when there is none.
SSL_CTX* TakeCachedContext(const TContextKey& key);
// Keeps a reference to ctx under the key.
void KeepContext(const TContextKey& key, SSL_CTX* ctx);
// Drops every kept context (run before the libraries are unloaded).
void ReleaseCachedContexts();
int32_t CachedContextCount();

}  // namespace proxytest
