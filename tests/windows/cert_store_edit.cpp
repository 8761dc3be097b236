// A Windows helper of the trust tests, run under Wine: adds the certificates of a PEM file to
// one of the current user's system stores, or removes them again.
//   cert_store_edit add|remove ROOT|CA|Disallowed FILE.pem
//   cert_store_edit add-for-purposes ROOT|CA FILE.pem [OID...]
// add-for-purposes also gives each certificate the store's purposes property (what certmgr's
// "Enable only the following purposes" sets; no OID: "Disable all purposes").
// Exit status 0 when every certificate was added or removed, 1 otherwise, 2 for a bad command
// line. On Windows, adding to the user's ROOT store asks the user to confirm in a dialog; Wine
// adds without asking.
#include <windows.h>
// After windows.h, whose lean form leaves the certificate functions out.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEnd = "-----END CERTIFICATE-----";

using TDer = std::vector<BYTE>;

// Each PEM block of the text, decoded by CryptStringToBinaryA (header and footer included).
std::vector<TDer> Certificates(const std::string& pem) {
  std::vector<TDer> found;
  size_t begin = 0;
  while ((begin = pem.find(kBegin, begin)) != std::string::npos) {
    const size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(begin, end + std::string(kEnd).size() - begin);
    DWORD size = 0;
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      TDer der(size);
      if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        der.resize(size);
        found.push_back(std::move(der));
      }
    }
    begin = end;
  }
  return found;
}

// purposes: null for none set.
bool Add(HCERTSTORE store, const TDer& der, const std::vector<char*>* purposes) {
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    return false;
  }
  bool done = true;
  if (purposes != nullptr) {
    std::vector<char*> identifiers = *purposes;
    CERT_ENHKEY_USAGE usage{static_cast<DWORD>(identifiers.size()), identifiers.data()};
    done = CertSetEnhancedKeyUsage(added, &usage) != FALSE;
  }
  CertFreeCertificateContext(added);
  return done;
}

bool Remove(HCERTSTORE store, const TDer& der) {
  PCCERT_CONTEXT wanted =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (wanted == nullptr) return false;
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
  CertFreeCertificateContext(wanted);
  // The delete frees the found context, whether it succeeds or not.
  return found != nullptr && CertDeleteCertificateFromStore(found) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  const bool with_purposes = verb == "add-for-purposes";
  if (!(argc == 4 && (verb == "add" || verb == "remove")) && !(argc >= 4 && with_purposes)) {
    std::fprintf(stderr,
                 "usage: cert_store_edit add|remove ROOT|CA|Disallowed FILE.pem\n"
                 "       cert_store_edit add-for-purposes ROOT|CA FILE.pem [OID...]\n");
    return 2;
  }
  const std::string name_text = argv[2];
  const std::wstring name(name_text.begin(), name_text.end());
  const std::vector<char*> purposes(argv + 4, argv + argc);
  std::ifstream file(argv[3], std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::vector<TDer> certificates = Certificates(pem);
  if (certificates.empty()) {
    std::fprintf(stderr, "cert_store_edit: no certificate in %s\n", argv[3]);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
  if (store == nullptr) {
    std::fprintf(stderr, "cert_store_edit: cannot open %s: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  int status = 0;
  for (const TDer& der : certificates) {
    const bool done = verb == "remove" ? Remove(store, der)
                                       : Add(store, der, with_purposes ? &purposes : nullptr);
    if (!done) {
      std::fprintf(stderr, "cert_store_edit: %s failed: error %lu\n", argv[1], GetLastError());
      status = 1;
    }
  }
  CertCloseStore(store, 0);
  return status;
}
