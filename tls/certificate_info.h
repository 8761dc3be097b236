#pragma once

#include <string>
#include <vector>

#include "tls/openssl_binding.h"

namespace proxytest {

// What a user needs to know about one certificate, taken out of OpenSSL's object so that it
// outlives the session: for messages, the verbose trace, the error box and a saved chain.
struct TCertificateInfo {
  std::string Subject;  // RFC 2253 form, "CN=localhost"
  std::string Issuer;
  // "DNS:localhost", "IP:127.0.0.1", in the certificate's order.
  std::vector<std::string> SubjectAltNames;
  std::string NotBefore;  // "2020-01-01 00:00:00 UTC"
  std::string NotAfter;
  std::string Sha256Fingerprint;  // "AB:CD:...", empty when the digest is not available
  std::string Pem;                // "-----BEGIN CERTIFICATE-----\n...-----END CERTIFICATE-----\n"

  // The names it is issued for: its DNS and IP alternative names without their prefixes, or
  // the common name when it has none.
  std::vector<std::string> IssuedFor() const;
};

using TCertificateChain = std::vector<TCertificateInfo>;

// One certificate handed to the program during one verification callback; not owned.
class TX509 {
 public:
  explicit TX509(X509* cert_handle) : CertHandle(cert_handle) {}

  // "/C=../CN=.." one-line form of the certificate's subject.
  std::string SubjectOneLine() const;

  X509* const CertHandle;
};

TCertificateInfo DescribeCertificate(X509* certificate);
// Every certificate of an OpenSSL stack, in its order; empty for none.
TCertificateChain DescribeChain(STACK_OF(X509) * chain);

// The certificates of a PEM file (the added CA file); none when it cannot be read.
TCertificateChain ReadCertificateFile(const std::string& path);

// Indented lines for one certificate ("  subject: ...", "  issuer: ...", "  names: ...",
// "  valid: ... until ...", "  sha256: ..."), each ending in "\n".
std::string CertificateText(const TCertificateInfo& certificate);
// "certificate 0 (server):", then CertificateText, for every certificate.
std::string ChainText(const TCertificateChain& chain);
// The PEM forms one after another: what `openssl x509` and a trust file read.
std::string ChainPem(const TCertificateChain& chain);

}  // namespace proxytest
