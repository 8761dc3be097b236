#include "tls/trust_store_cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace proxytest {

namespace {

// Distinct trust settings kept at once; a process normally has one or two.
constexpr size_t kMaxSharedTrustStores = 8;

struct SharedStores {
  std::mutex lock;
  std::deque<std::pair<std::string, X509_STORE*>> stores;  // oldest first, one reference each
};

// Never destroyed: the stores are released by the library's stop, which may run from an exit
// handler after static objects of this unit would already be gone.
SharedStores& Shared() {
  static auto* shared = new SharedStores;
  return *shared;
}

std::string FileIdentity(const char* path) {
  if (path == nullptr) return "-";
  struct stat info {};
  std::string identity = path;
  if (stat(path, &info) != 0) return identity + "|missing";
  return identity + "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// The default bundle, as X509_STORE_set_default_paths finds it.
const char* DefaultCertFile() {
  const char* from_environment = std::getenv(Tls().X509_get_default_cert_file_env());
  return from_environment != nullptr ? from_environment : Tls().X509_get_default_cert_file();
}

}  // namespace

std::string TrustStoreKey(const std::string& root_cert_file) {
  const char* cert_dir = std::getenv("SSL_CERT_DIR");
  return "root=" +
         (root_cert_file.empty() ? std::string("-") : FileIdentity(root_cert_file.c_str())) +
         "\ndefault=" + FileIdentity(DefaultCertFile()) +
         "\ndir=" + (cert_dir != nullptr ? cert_dir : "-");
}

bool AttachSharedTrustStore(SSL_CTX* ctx, const std::string& key) {
  auto& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  for (const auto& [stored_key, store] : shared.stores) {
    if (stored_key == key) {
      Tls().SSL_CTX_set1_cert_store(ctx, store);
      return true;
    }
  }
  return false;
}

void ShareTrustStore(SSL_CTX* ctx, const std::string& key) {
  X509_STORE* store = Tls().SSL_CTX_get_cert_store(ctx);
  if (store == nullptr || Tls().X509_STORE_up_ref(store) != 1) return;
  auto& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  shared.stores.emplace_back(key, store);
  if (shared.stores.size() > kMaxSharedTrustStores) {
    Tls().X509_STORE_free(shared.stores.front().second);
    shared.stores.pop_front();
  }
}

void ReleaseSharedTrustStores() {
  auto& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  for (const auto& entry : shared.stores)
    Tls().X509_STORE_free(entry.second);
  shared.stores.clear();
}

int32_t SharedTrustStoreCount() {
  auto& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.lock);
  return static_cast<int32_t>(shared.stores.size());
}

}  // namespace proxytest
