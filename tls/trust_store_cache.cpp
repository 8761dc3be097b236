#include "tls/trust_store_cache.h"

#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "tls/bounded_cache.h"

namespace proxytest {

namespace {

// Distinct trust settings kept at once; a process normally has one or two.
constexpr size_t kMaxSharedTrustStores = 8;

using TTrustStoreCache = TBoundedCache<std::string, X509_STORE>;

// Never destroyed: the stores are released by the library's stop, which may run from an exit
// handler after static objects of this unit would already be gone.
TTrustStoreCache& Shared() {
  static auto* shared = new TTrustStoreCache(
      kMaxSharedTrustStores, [](X509_STORE* store) { Tls().X509_STORE_free(store); });
  return *shared;
}

// "1a2b3c4d.0": eight hexadecimal digits, a dot and a number, as c_rehash names them.
bool IsHashedName(const char* name) {
  int i = 0;
  for (; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  if (name[i++] != '.' || !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  for (; name[i] != '\0'; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Gives ctx the shared store of that key; false when there is none yet.
bool AttachSharedTrustStore(SSL_CTX* ctx, const std::string& key) {
  return Shared().Find(key, [ctx](X509_STORE* store) {
    Tls().SSL_CTX_set1_cert_store(ctx, store);
    return true;
  });
}

// Keeps ctx's loaded store for later contexts with the same key.
void ShareTrustStore(SSL_CTX* ctx, const std::string& key) {
  X509_STORE* store = Tls().SSL_CTX_get_cert_store(ctx);
  if (store == nullptr || Tls().X509_STORE_up_ref(store) != 1) return;
  Shared().Keep(key, store);
}

}  // namespace

std::string SystemCertificateDirectory() {
  const char* from_environment = std::getenv(Tls().X509_get_default_cert_dir_env());
  return from_environment != nullptr ? from_environment : Tls().X509_get_default_cert_dir();
}

bool HasHashedCertificates(const std::string& directory) {
  // SSL_CERT_DIR may list several directories; one that holds hashed names is enough.
  size_t start = 0;
  while (start <= directory.size()) {
    const size_t end = directory.find(':', start);
    const std::string one = directory.substr(start, end == std::string::npos ? end : end - start);
    if (DIR* listing = one.empty() ? nullptr : opendir(one.c_str())) {
      bool found = false;
      while (dirent* entry = readdir(listing)) {
        if (IsHashedName(entry->d_name)) {
          found = true;
          break;
        }
      }
      closedir(listing);
      if (found) return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

std::string TrustStoreKey(const std::string& root_cert_file) {
  return "root=" +
         (root_cert_file.empty() ? std::string("-") : TrustFileIdentity(root_cert_file.c_str())) +
         SystemTrustKey();
}

void AttachOrLoadTrustStore(SSL_CTX* ctx, const std::string& key,
                            const std::function<void()>& load) {
  static std::mutex loading;
  const std::lock_guard<std::mutex> one_at_a_time(loading);
  if (AttachSharedTrustStore(ctx, key)) return;
  load();
  ShareTrustStore(ctx, key);
}

void ReleaseSharedTrustStores() {
  Shared().Release();
}

int32_t SharedTrustStoreCount() {
  return Shared().Count();
}

}  // namespace proxytest
