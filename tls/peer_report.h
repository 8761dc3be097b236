#pragma once

#include <string>

#include "tls/certificate_info.h"

namespace proxytest {

// What one client handshake found out about its peer: negotiated protocol and cipher, the
// chain the server presented, what verification made of it, and, when the handshake ran
// through a proxy tunnel, whether that proxy appears to inspect TLS. Filled whether the
// handshake succeeded or not.
struct TTlsPeerReport {
  std::string Host;         // the name or address the certificate had to be issued for
  std::string TunnelProxy;  // "host:port" of the proxy the tunnel runs through; empty when direct
  std::string Protocol;     // "TLSv1.3"; empty when none was agreed
  std::string Cipher;       // "TLS_AES_256_GCM_SHA384"
  TCertificateChain Chain;  // as presented, the server's own certificate first
  // The first refusal of verification (X509_V_OK when there was none) and the chain position
  // it concerns.
  long VerifyError = X509_V_OK;
  int VerifyErrorDepth = -1;
  // Why the handshake or the certificate was refused, in plain words; empty when accepted.
  std::string Refusal;
  // TLS inspection by the tunnel's proxy, in plain words; empty when there is no sign of it.
  std::string Inspection;
  // The handshake completed (with an accepted certificate, or a refused one let through).
  bool Completed = false;
  // The certificate was refused and the connection went on anyway (AcceptRefusedCertificate).
  bool RefusalIgnored = false;
  // The chain's anchor came from the added root certificate file, not from the system.
  bool TrustedThroughAddedFile = false;
};

// "the certificate is for a, b, not host (hostname mismatch; subject alternative names: DNS:a,
// DNS:b)" and the like: OpenSSL's verification text with the certificate it concerns, its dates for
// a certificate out of its validity, the names it is for on a name or address mismatch.
std::string ExplainVerifyError(long error, int depth, const TCertificateChain& chain,
                               const std::string& host);

// The issuer the presented chain ends in: the last certificate's issuer.
std::string ChainEndIssuer(const TCertificateChain& chain);

// Whether a verification refusal means an issuer nobody here trusts, the mark of a proxy that
// re-signs sites with its own CA.
bool IsUntrustedIssuerError(long error);

// The sentence naming a proxy that appears to inspect TLS, for a refused chain (trusted
// false) or one trusted only through the added CA file.
std::string InspectionText(const std::string& proxy, const std::string& host,
                           const std::string& issuer, bool trusted, const std::string& added_file);

// Several lines for the trace, the error box and the warning of an accepted refusal:
// protocol, cipher, the refusal and inspection sentences, then ChainText.
std::string PeerReportText(const TTlsPeerReport& report);

}  // namespace proxytest
