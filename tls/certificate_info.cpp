#include "tls/certificate_info.h"

#include <ctime>

#include "platform/ip_address_text.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// EVP_MAX_MD_SIZE bounds every digest; SHA-256 gives 32 bytes.
constexpr unsigned kMaxDigestSize = EVP_MAX_MD_SIZE;
// X509_NAME_oneline's buffer for a certificate name.
constexpr int kNameLineSize = 256;

// A memory BIO, freed on every path.
class MemoryBio {
 public:
  MemoryBio() : bio_(Tls().BIO_new(Tls().BIO_s_mem())) {}
  ~MemoryBio() {
    if (bio_ != nullptr) Tls().BIO_free(bio_);
  }
  MemoryBio(const MemoryBio&) = delete;
  MemoryBio& operator=(const MemoryBio&) = delete;

  BIO* get() const { return bio_; }
  std::string Text() const {
    if (bio_ == nullptr) return std::string();
    char* data = nullptr;
    const long size = Tls().BIO_ctrl(bio_, BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    return size > 0 && data != nullptr ? std::string(data, static_cast<size_t>(size))
                                       : std::string();
  }

 private:
  BIO* bio_;
};

std::string NameText(const X509_NAME* name) {
  MemoryBio bio;
  if (name == nullptr || bio.get() == nullptr) return std::string();
  (void)Tls().X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  return bio.Text();
}

std::string TimeText(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || Tls().ASN1_TIME_to_tm(time, &parts) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string AsciiOf(const ASN1_STRING* text) {
  const unsigned char* data = Tls().ASN1_STRING_get0_data(text);
  const int length = Tls().ASN1_STRING_length(text);
  return data != nullptr && length > 0
             ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))
             : std::string();
}

std::string AddressOf(const ASN1_OCTET_STRING* address) {
  const unsigned char* data = Tls().ASN1_STRING_get0_data(address);
  const int length = Tls().ASN1_STRING_length(address);
  const std::string text =
      platform::IpAddressText(data, length < 0 ? 0 : static_cast<size_t>(length));
  return text.empty() ? "?" : text;
}

std::vector<std::string> AltNamesOf(X509* certificate) {
  std::vector<std::string> names;
  auto* general_names = static_cast<GENERAL_NAMES*>(
      Tls().X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (general_names == nullptr) return names;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(general_names);
  const int count = Tls().OPENSSL_sk_num(stack);
  for (int i = 0; i < count; ++i) {
    const auto* name = static_cast<const GENERAL_NAME*>(Tls().OPENSSL_sk_value(stack, i));
    if (name == nullptr) continue;
    if (name->type == GEN_DNS) names.push_back("DNS:" + AsciiOf(name->d.dNSName));
    if (name->type == GEN_IPADD) names.push_back("IP:" + AddressOf(name->d.iPAddress));
  }
  Tls().GENERAL_NAMES_free(general_names);
  return names;
}

std::string FingerprintOf(X509* certificate) {
  if (!Tls().X509_digest.Bound()) return std::string();
  unsigned char digest[kMaxDigestSize];
  unsigned int size = 0;
  if (Tls().X509_digest(certificate, Tls().EVP_sha256(), digest, &size) != 1) return std::string();
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    text += platform::IntToHex(digest[i], 2);
  }
  return text;
}

std::string PemOf(X509* certificate) {
  MemoryBio bio;
  if (bio.get() == nullptr || Tls().PEM_write_bio_X509(bio.get(), certificate) != 1) return "";
  return bio.Text();
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string NameLine(X509_NAME* name) {
  if (name == nullptr) return std::string();
  char line[kNameLineSize] = {};
  const char* text = Tls().X509_NAME_oneline(name, line, sizeof(line));
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::vector<std::string> TCertificateInfo::IssuedFor() const {
  std::vector<std::string> names;
  for (const std::string& name : SubjectAltNames) {
    const size_t colon = name.find(':');
    if (colon != std::string::npos) names.push_back(name.substr(colon + 1));
  }
  if (!names.empty()) return names;
  // Without alternative names only the common name is left to show.
  size_t start = 0;
  while (start <= Subject.size()) {
    const size_t end = Subject.find(',', start);
    const std::string part = Subject.substr(start, end == std::string::npos ? end : end - start);
    if (part.rfind("CN=", 0) == 0) names.push_back(part.substr(3));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

TCertificateInfo DescribeCertificate(X509* certificate) {
  TCertificateInfo info;
  if (certificate == nullptr) return info;
  info.Subject = NameText(Tls().X509_get_subject_name(certificate));
  info.Issuer = NameText(Tls().X509_get_issuer_name(certificate));
  info.SubjectAltNames = AltNamesOf(certificate);
  info.NotBefore = TimeText(Tls().X509_get0_notBefore(certificate));
  info.NotAfter = TimeText(Tls().X509_get0_notAfter(certificate));
  info.Sha256Fingerprint = FingerprintOf(certificate);
  info.Pem = PemOf(certificate);
  return info;
}

TCertificateChain DescribeChain(STACK_OF(X509) * chain) {
  TCertificateChain described;
  if (chain == nullptr) return described;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
  const int count = Tls().OPENSSL_sk_num(stack);
  for (int i = 0; i < count; ++i) {
    described.push_back(DescribeCertificate(static_cast<X509*>(Tls().OPENSSL_sk_value(stack, i))));
  }
  return described;
}

TCertificateChain ReadCertificateFile(const std::string& path) {
  TCertificateChain certificates;
  BIO* file = Tls().BIO_new_file(path.c_str(), "r");
  if (file == nullptr) {
    Tls().ERR_clear_error();  // a missing file is an empty list here, not a later failure
    return certificates;
  }
  while (X509* certificate = Tls().PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    certificates.push_back(DescribeCertificate(certificate));
    Tls().X509_free(certificate);
  }
  Tls().BIO_free(file);
  // The loop ends at the file's end, which OpenSSL records as an error.
  Tls().ERR_clear_error();
  return certificates;
}

std::string CertificateText(const TCertificateInfo& certificate) {
  std::string text = "  subject: " + certificate.Subject + "\n";
  text += "  issuer: " + certificate.Issuer + "\n";
  if (!certificate.SubjectAltNames.empty()) {
    text += "  names: " + Joined(certificate.SubjectAltNames, ", ") + "\n";
  }
  text += "  valid: " + certificate.NotBefore + " until " + certificate.NotAfter + "\n";
  if (!certificate.Sha256Fingerprint.empty()) {
    text += "  sha256: " + certificate.Sha256Fingerprint + "\n";
  }
  return text;
}

std::string ChainText(const TCertificateChain& chain) {
  std::string text;
  for (size_t i = 0; i < chain.size(); ++i) {
    text += "certificate " + std::to_string(i) + (i == 0 ? " (server)" : "") + ":\n";
    text += CertificateText(chain[i]);
  }
  return text;
}

std::string ChainPem(const TCertificateChain& chain) {
  std::string pem;
  for (const TCertificateInfo& certificate : chain)
    pem += certificate.Pem;
  return pem;
}

std::string TX509::SubjectOneLine() const {
  return CertHandle != nullptr ? NameLine(Tls().X509_get_subject_name(CertHandle)) : "";
}

}  // namespace proxytest
