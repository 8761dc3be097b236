#include "tls/peer_report.h"

namespace proxytest {

namespace {

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string MismatchText(const TCertificateInfo& certificate, const std::string& host,
                         const std::string& openssl_text) {
  const std::vector<std::string> names = certificate.IssuedFor();
  std::string text = "the certificate is for " + (names.empty() ? "no name" : Joined(names, ", ")) +
                     ", not " + host + " (" + openssl_text;
  text += certificate.SubjectAltNames.empty()
              ? "; no subject alternative names, subject " + Quoted(certificate.Subject) + ")"
              : "; subject alternative names: " + Joined(certificate.SubjectAltNames, ", ") + ")";
  return text;
}

}  // namespace

std::string ExplainVerifyError(long error, int depth, const TCertificateChain& chain,
                               const std::string& host) {
  const char* reason = Tls().X509_verify_cert_error_string(error);
  const std::string openssl_text = reason != nullptr ? reason : "certificate verification failed";
  const bool known = depth >= 0 && static_cast<size_t>(depth) < chain.size();
  // A mismatch is always about the server's own certificate.
  if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    if (!chain.empty()) return MismatchText(chain.front(), host, openssl_text);
    return openssl_text;
  }
  if (!known) return openssl_text;
  const TCertificateInfo& certificate = chain[static_cast<size_t>(depth)];
  const std::string which = "certificate " + Quoted(certificate.Subject);
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return openssl_text + " (" + which + ", valid from " + certificate.NotBefore + " until " +
             certificate.NotAfter + ")";
    default:
      return openssl_text + " (" + which + ", issued by " + Quoted(certificate.Issuer) + ")";
  }
}

std::string ChainEndIssuer(const TCertificateChain& chain) {
  return chain.empty() ? std::string() : chain.back().Issuer;
}

bool IsUntrustedIssuerError(long error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
}

std::string InspectionText(const std::string& proxy, const std::string& host,
                           const std::string& issuer, bool trusted, const std::string& added_file) {
  if (trusted) {
    return "The proxy at " + proxy + " appears to inspect TLS: the certificate for " + host +
           " was issued by " + Quoted(issuer) + ", trusted only through the added CA file " +
           added_file + ".";
  }
  return "The proxy at " + proxy + " appears to inspect TLS: the certificate for " + host +
         " was issued by " + Quoted(issuer) +
         ", a CA this system does not trust. If the proxy is your organisation's, trust its CA "
         "by adding its certificate as a CA file (--ca-file FILE, or CaFile in the settings); "
         "--save-chain FILE saves the chain it presented.";
}

std::string PeerReportText(const TTlsPeerReport& report) {
  std::string text;
  if (!report.Protocol.empty()) text += "protocol: " + report.Protocol + "\n";
  if (!report.Cipher.empty()) text += "cipher: " + report.Cipher + "\n";
  if (!report.Refusal.empty()) text += "refused: " + report.Refusal + "\n";
  if (!report.Inspection.empty()) text += report.Inspection + "\n";
  return text + ChainText(report.Chain);
}

}  // namespace proxytest
