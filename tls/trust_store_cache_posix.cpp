#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "tls/trust_store_cache.h"

namespace proxytest {

namespace {

// The default bundle, as X509_STORE_set_default_paths finds it.
const char* DefaultCertFile() {
  const char* from_environment = std::getenv(Tls().X509_get_default_cert_file_env());
  return from_environment != nullptr ? from_environment : Tls().X509_get_default_cert_file();
}

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return path != nullptr && realpath(path, resolved) != nullptr ? resolved : "";
}

// SSL_CERT_FILE naming another file than the system bundle (whose certificates the hashed
// directory holds already).
const char* ExplicitCertFile() {
  const char* from_environment = std::getenv(Tls().X509_get_default_cert_file_env());
  if (from_environment == nullptr) return nullptr;
  const std::string named = RealPath(from_environment);
  if (!named.empty() && named == RealPath(Tls().X509_get_default_cert_file())) return nullptr;
  return from_environment;
}

}  // namespace

std::string TrustFileIdentity(const char* path) {
  if (path == nullptr) return "-";
  struct stat info {};
  std::string identity = path;
  if (stat(path, &info) != 0) return identity + "|missing";
  return identity + "|" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

std::string SystemTrustKey() {
  const std::string directory = SystemCertificateDirectory();
  return "\ndefault=" + TrustFileIdentity(DefaultCertFile()) +
         "\ndir=" + TrustFileIdentity(directory.c_str()) +
         "\nexplicit=" + (ExplicitCertFile() != nullptr ? "1" : "0");
}

void AddSystemTrust(X509_STORE* store) {
  if (store == nullptr) return;
  const std::string directory = SystemCertificateDirectory();
  const bool hashed = HasHashedCertificates(directory);
  if (hashed) {
    X509_LOOKUP* lookup = Tls().X509_STORE_add_lookup(store, Tls().X509_LOOKUP_hash_dir());
    if (lookup != nullptr) {
      (void)Tls().X509_LOOKUP_ctrl(lookup, X509_L_ADD_DIR, directory.c_str(), X509_FILETYPE_PEM,
                                   nullptr);
    }
  }
  if (!hashed || ExplicitCertFile() != nullptr) {
    X509_LOOKUP* lookup = Tls().X509_STORE_add_lookup(store, Tls().X509_LOOKUP_file());
    if (lookup != nullptr) {
      (void)Tls().X509_LOOKUP_ctrl(lookup, X509_L_FILE_LOAD, DefaultCertFile(), X509_FILETYPE_PEM,
                                   nullptr);
    }
  }
  // A missing bundle or directory is no failure (OpenSSL's default paths behave the same);
  // its errors must not be taken for a later operation's.
  Tls().ERR_clear_error();
}

}  // namespace proxytest
