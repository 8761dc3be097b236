// The binding's OpenSSL headers come first: wincrypt.h defines names such as X509_NAME as
// macros, which must not reach them.
#include "tls/trust_store_cache.h"

#include <windows.h>
// After windows.h, whose lean form leaves the certificate functions out.
#include <wincrypt.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace proxytest {

namespace {

// What a store's certificates are to a chain, as Windows's own chain engine (which the
// browsers on Windows verify with) treats them: the ROOT store holds the trust anchors; the
// CA store holds intermediate authorities, searched to build a chain but never its anchor
// (a chain that ends in a root outside the ROOT store is CERT_TRUST_IS_UNTRUSTED_ROOT).
enum TStoreRole { srAnchors, srIntermediates };

// One system store, opened read-only and only if it exists (a user may have no CA store);
// closed with the object.
class TSystemStore {
 public:
  TSystemStore(DWORD location, const wchar_t* name)
      : Handle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                             location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                             name)) {}
  ~TSystemStore() {
    if (Handle != nullptr) CertCloseStore(Handle, 0);
  }
  TSystemStore(const TSystemStore&) = delete;
  TSystemStore& operator=(const TSystemStore&) = delete;

  // Whether the store holds this very certificate.
  bool Holds(PCCERT_CONTEXT certificate) const {
    if (Handle == nullptr) return false;
    PCCERT_CONTEXT found = CertFindCertificateInStore(Handle, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, certificate, nullptr);
    if (found == nullptr) return false;
    CertFreeCertificateContext(found);
    return true;
  }

  const HCERTSTORE Handle;
};

// The Disallowed stores ("Untrusted Certificates"), the machine's and the user's: a
// certificate there is distrusted explicitly (CERT_TRUST_IS_EXPLICIT_DISTRUST), wherever else
// it is found.
struct TDistrusted {
  TSystemStore Machine{CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Disallowed"};
  TSystemStore User{CERT_SYSTEM_STORE_CURRENT_USER, L"Disallowed"};

  bool Holds(PCCERT_CONTEXT certificate) const {
    return Machine.Holds(certificate) || User.Holds(certificate);
  }
};

// A root is self-issued. In OpenSSL's store such a certificate ends a chain as its anchor,
// so one found in the CA store (a root put in the wrong place) is left out.
bool IsSelfIssued(PCCERT_CONTEXT certificate) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                    &certificate->pCertInfo->Issuer) != FALSE;
}

// The purposes the store allows the certificate (its enhanced key usage property: what
// certmgr's "Enable only the following purposes" and "Disable all purposes" set, and what
// Windows's root updates write for a root trusted for some purposes only) include vouching for
// TLS servers. Without the property every purpose is allowed; the certificate's own extension is
// OpenSSL's to check.
bool MayVouchForServers(PCCERT_CONTEXT certificate) {
  constexpr DWORD kPropertyOnly = CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG;
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, kPropertyOnly, nullptr, &size)) return true;
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, kPropertyOnly, usage, &size)) return true;
  // No identifier: every purpose when GetLastError says CRYPT_E_NOT_FOUND, none otherwise.
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

bool Wanted(PCCERT_CONTEXT certificate, TStoreRole role, const TDistrusted& distrusted) {
  if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) return false;
  if (role == srIntermediates && IsSelfIssued(certificate)) return false;
  return !distrusted.Holds(certificate) && MayVouchForServers(certificate);
}

void AddStoreCertificates(X509_STORE* store, DWORD location, const wchar_t* name, TStoreRole role,
                          const TDistrusted& distrusted) {
  const TSystemStore system(location, name);
  if (system.Handle == nullptr) return;
  PCCERT_CONTEXT certificate = nullptr;
  // Each call frees the context it is given and returns the next one, null after the last.
  while ((certificate = CertEnumCertificatesInStore(system.Handle, certificate)) != nullptr) {
    if (!Wanted(certificate, role, distrusted)) continue;
    const unsigned char* der = certificate->pbCertEncoded;
    X509* copy = Tls().d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (copy == nullptr) continue;  // a certificate OpenSSL cannot read is left out
    (void)Tls().X509_STORE_add_cert(store, copy);
    Tls().X509_free(copy);
  }
}

}  // namespace

// The intermediates of the CA store are in OpenSSL's store too, the only place it looks for
// certificates the server did not send: OpenSSL still accepts only a self-signed root at a
// chain's end (X509_V_FLAG_PARTIAL_CHAIN is not set), so they add no trust of their own. The
// machine's logical stores include the roots and authorities that group policy and the
// enterprise push; the user's ROOT includes the machine's.
void AddSystemTrust(X509_STORE* store) {
  if (store == nullptr) return;
  const TDistrusted distrusted;
  for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
    AddStoreCertificates(store, location, L"ROOT", srAnchors, distrusted);
    AddStoreCertificates(store, location, L"CA", srIntermediates, distrusted);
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
