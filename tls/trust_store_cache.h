#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tls/openssl_binding.h"

namespace proxytest {

// Loading the system bundle costs tens of milliseconds, far more than a handshake on loopback:
// the system's certificates are looked up by issuer in its hashed directory instead, and a
// context built at every connect must not pay even that set-up each time. Contexts whose trusted
// certificates come from the same files share one loaded X509_STORE (reference counted by OpenSSL).
// The key names every input of the store: the root certificate file and the default bundle and
// directory, each with its identity, size and modification time, so an edited file is loaded afresh
// and what is verified never changes.

// Adds the system's trusted certificates to a store. On POSIX: the hashed certificate directory
// (SSL_CERT_DIR or OpenSSL's default), looked up by issuer as verification needs them; the
// bundle file (SSL_CERT_FILE or OpenSSL's default) only where there is no such directory, or
// when SSL_CERT_FILE names another file than the system's bundle. The same trust set as OpenSSL's
// default paths. On Windows: the certificates of the ROOT and CA system stores, the machine's
// and the user's, so a CA that policy pushes to the machine counts as it does for the browsers
// (OpenSSL itself does not read those stores). One source per platform.
void AddSystemTrust(X509_STORE* store);
// The platform's part of the store's key: what AddSystemTrust reads (POSIX: the bundle and
// the directory with their identities).
std::string SystemTrustKey();
// A file's identity for the key: its path, size and modification time (and on POSIX its device
// and inode), "|missing" when it does not exist; "-" for no path.
std::string TrustFileIdentity(const char* path);
// Whether the directory holds hashed certificate names ("1a2b3c4d.0"); the default system
// directory unless one is given.
bool HasHashedCertificates(const std::string& directory);
std::string SystemCertificateDirectory();

// The key of the store that a context with this root certificate file would load.
std::string TrustStoreKey(const std::string& root_cert_file);
// Gives ctx the shared store of that key, or, when there is none yet, has load fill ctx's own
// store and keeps it for the key. One load at a time: contexts made at once on many threads
// (the batch's workers) wait for the first one's store instead of each reading the system's
// certificates (on Windows a copy of its stores, which take longer the more read them at once).
// What load raises passes on, and nothing is kept then.
void AttachOrLoadTrustStore(SSL_CTX* ctx, const std::string& key,
                            const std::function<void()>& load);
// Drops every kept store (run before the libraries are unloaded).
void ReleaseSharedTrustStores();
int32_t SharedTrustStoreCount();

}  // namespace proxytest
