#include "tls/peer_report.h"

#include "stack/stack.h"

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

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& held : names)
    if (held == name) return true;
  return false;
}

// An address is matched only against the IP entries of the alternative names: the same text as
// a DNS name, or as the common name, is not for it.
std::string AddressHeldAs(const TCertificateInfo& certificate, const std::string& address) {
  if (Holds(certificate.SubjectAltNames, "DNS:" + address)) return "a DNS name";
  if (certificate.SubjectAltNames.empty() && Holds(certificate.IssuedFor(), address))
    return "its common name only";
  return std::string();
}

std::string MismatchText(const TCertificateInfo& certificate, const std::string& host,
                         const std::string& openssl_text, bool address) {
  const std::string bare = TStack::WithoutBrackets(host);
  const std::string held_as = address ? AddressHeldAs(certificate, bare) : std::string();
  std::string text;
  if (!held_as.empty()) {
    text = "the certificate holds " + bare + " as " + held_as +
           ", not as an IP address, so it is not for the address " + bare + " (" + openssl_text;
  } else {
    const std::vector<std::string> names = certificate.IssuedFor();
    text = "the certificate is for " + (names.empty() ? "no name" : Joined(names, ", ")) +
           ", not " + host + " (" + openssl_text;
  }
  text += certificate.SubjectAltNames.empty()
              ? "; no subject alternative names, subject " + Quoted(certificate.Subject) + ")"
              : "; subject alternative names: " + Joined(certificate.SubjectAltNames, ", ") + ")";
  return text;
}

// What shows the proxy's inspection, after the issuer's name.
std::string EvidenceText(TInspectionEvidence evidence) {
  switch (evidence) {
    case ieProxyCa:
      return " (the CA that issued the proxy's own certificate)";
    case ieChainDiffers:
      return " (without the proxy the service presents another certificate)";
    default:
      return std::string();
  }
}

std::string InspectionText(const TTlsPeerReport& report) {
  const std::string certificate =
      "the certificate for " + report.Host + " was issued by " + Quoted(ServerIssuer(report.Chain));
  if (report.InspectionEvidence == ieProxyCa || report.InspectionEvidence == ieChainDiffers) {
    const std::string inspects = "The proxy at " + report.TunnelProxy + " appears to inspect TLS: ";
    const std::string evidence = EvidenceText(report.InspectionEvidence);
    if (report.TrustedThroughAddedFile) {
      return inspects + certificate + evidence + ", trusted only through the added CA file " +
             report.AddedCaFile + ".";
    }
    return inspects + certificate + evidence +
           ", a CA this system does not trust. If the proxy is your organisation's, trust its CA "
           "by adding its certificate as a CA file (--ca-file FILE, or CaFile in the settings); "
           "--save-chain FILE saves the chain it presented.";
  }
  // Nothing tells a service's private CA from an inspecting proxy's: both are named.
  const std::string readings =
      "the service's own CA, or a proxy that inspects TLS (the connection runs through the "
      "proxy at " +
      report.TunnelProxy + ")";
  const std::string sentence = "T" + certificate.substr(1);
  if (report.TrustedThroughAddedFile) {
    return sentence + ", trusted only through the added CA file " + report.AddedCaFile + ": " +
           readings + ".";
  }
  return sentence + ", which is not trusted: " + readings +
         ". Once you know whose CA it is, trust it by adding its certificate as a CA file "
         "(--ca-file FILE, or CaFile in the settings); --save-chain FILE saves the chain that "
         "was presented.";
}

}  // namespace

std::string ExplainVerifyError(long error, int depth, const TCertificateChain& chain,
                               const std::string& host) {
  const char* reason = Tls().X509_verify_cert_error_string(error);
  const std::string openssl_text = reason != nullptr ? reason : "certificate verification failed";
  const bool known = depth >= 0 && static_cast<size_t>(depth) < chain.size();
  // A mismatch is always about the server's own certificate.
  if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    if (!chain.empty())
      return MismatchText(chain.front(), host, openssl_text,
                          error == X509_V_ERR_IP_ADDRESS_MISMATCH);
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

std::string ServerIssuer(const TCertificateChain& chain) {
  return chain.empty() ? std::string() : chain.front().Issuer;
}

bool IsUntrustedIssuerError(long error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
}

bool IssuerInQuestion(const TTlsPeerReport& report) {
  return !report.TunnelProxy.empty() && !report.Chain.empty() &&
         (IsUntrustedIssuerError(report.VerifyError) || report.TrustedThroughAddedFile);
}

void NoteInspection(TTlsPeerReport& report) {
  const bool in_question =
      IssuerInQuestion(report) && report.InspectionEvidence != ieSameChainDirect;
  report.Inspection = in_question ? InspectionText(report) : std::string();
}

std::string CommonNameOnlyText(const TTlsPeerReport& report) {
  if (!report.CommonNameOnly) return std::string();
  return "The certificate for " + report.Host +
         " has no subject alternative names: it is accepted by its common name, as OpenSSL "
         "does, but browsers refuse such a certificate (RFC 9525).";
}

std::string PeerReportText(const TTlsPeerReport& report) {
  std::string text;
  if (!report.Protocol.empty()) text += "protocol: " + report.Protocol + "\n";
  if (!report.Cipher.empty()) text += "cipher: " + report.Cipher + "\n";
  if (!report.Refusal.empty()) text += "refused: " + report.Refusal + "\n";
  if (!report.Inspection.empty()) text += report.Inspection + "\n";
  const std::string common_name_only = CommonNameOnlyText(report);
  if (!common_name_only.empty()) text += common_name_only + "\n";
  return text + ChainText(report.Chain);
}

}  // namespace proxytest
