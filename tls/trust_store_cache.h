#pragma once

#include <cstdint>
#include <string>

#include "tls/openssl_binding.h"

namespace proxytest {

// Loading OpenSSL's default trust store (the system bundle) costs tens of milliseconds, far
// more than a handshake on loopback; a context built at every connect must not pay it each
// time. Contexts whose trusted certificates come from the same files share one loaded
// X509_STORE (reference counted by OpenSSL). The key names every input of the store: the
// root certificate file and the default bundle and directory, each with its identity, size and
// modification time, so an edited file is loaded afresh and what is verified never changes.

// The key of the store that a context with this root certificate file would load.
std::string TrustStoreKey(const std::string& root_cert_file);
// Gives ctx the shared store of that key; false when there is none yet.
bool AttachSharedTrustStore(SSL_CTX* ctx, const std::string& key);
// Keeps ctx's loaded store for later contexts with the same key.
void ShareTrustStore(SSL_CTX* ctx, const std::string& key);
// Drops every kept store (run before the libraries are unloaded).
void ReleaseSharedTrustStores();
int32_t SharedTrustStoreCount();

}  // namespace proxytest
