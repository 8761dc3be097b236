// The binding's OpenSSL headers come first: wincrypt.h defines names such as X509_NAME as
// macros, which must not reach them.
#include "tls/trust_store_cache.h"

#include <windows.h>
// After windows.h, whose lean form leaves the certificate functions out.
#include <wincrypt.h>

#include <filesystem>

namespace proxytest {

namespace {

// One system store, opened read-only and only if it exists (a user may have no CA store).
void AddStoreCertificates(X509_STORE* store, DWORD location, const wchar_t* name) {
  HCERTSTORE system =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name);
  if (system == nullptr) return;
  PCCERT_CONTEXT certificate = nullptr;
  // Each call frees the context it is given and returns the next one.
  while ((certificate = CertEnumCertificatesInStore(system, certificate)) != nullptr) {
    if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
    const unsigned char* der = certificate->pbCertEncoded;
    X509* copy = Tls().d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (copy == nullptr) continue;  // a certificate OpenSSL cannot read is left out
    (void)Tls().X509_STORE_add_cert(store, copy);
    Tls().X509_free(copy);
  }
  CertCloseStore(system, 0);
}

}  // namespace

// The CA store holds intermediate authorities: in the store they help build a chain, but
// OpenSSL still accepts only a self-signed root at its end (X509_V_FLAG_PARTIAL_CHAIN is not
// set), so they add no trust of their own.
void AddSystemTrust(X509_STORE* store) {
  if (store == nullptr) return;
  for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
      AddStoreCertificates(store, location, name);
    }
  }
  // Certificates met twice (in the machine's and the user's store) and unreadable ones leave
  // errors behind that must not be taken for a later operation's.
  Tls().ERR_clear_error();
}

// The stores are read when a store is first made for the key; a store kept for the process
// does not follow later changes to them (as the browsers read them at start).
std::string SystemTrustKey() {
  return "\nsystem=Windows certificate stores";
}

std::string TrustFileIdentity(const char* path) {
  if (path == nullptr) return "-";
  std::string identity = path;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return identity + "|missing";
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return identity + "|missing";
  return identity + "|" + std::to_string(size) + ":" +
         std::to_string(written.time_since_epoch().count());
}

}  // namespace proxytest
