#pragma once

#include <string>

#include "tls/certificate_info.h"

namespace proxytest {

// What shows that the proxy a tunnel runs through inspects TLS (re-signs the service's
// certificate with a CA of its own), for a certificate whose issuer is not trusted or trusted
// only through the added CA file.
enum TInspectionEvidence {
  ieNone,             // nothing: the issuer may as well be the service's own CA
  ieProxyCa,          // the certificate is issued by the CA that issued the proxy's own
  ieChainDiffers,     // without the proxy the service presents another certificate
  ieSameChainDirect,  // without the proxy the service presents the same one: no inspection
};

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
  // Through a tunnel, about a certificate whose issuer is not trusted (or trusted only through
  // the added CA file): that the proxy appears to inspect TLS, when InspectionEvidence shows
  // it, or else both readings (the service's own CA, or an inspecting proxy). Empty otherwise.
  std::string Inspection;
  TInspectionEvidence InspectionEvidence = ieNone;
  // The handshake completed (with an accepted certificate, or a refused one let through).
  bool Completed = false;
  // The certificate was refused and the connection went on anyway (AcceptRefusedCertificate).
  bool RefusalIgnored = false;
  // The chain's anchor came from the added root certificate file (AddedCaFile), not from the
  // system.
  bool TrustedThroughAddedFile = false;
  std::string AddedCaFile;
  // The server asked for a client certificate (this client presents none).
  bool ClientCertificateRequested = false;
  // The server's certificate has no subject alternative names and is for the host only by its
  // common name: OpenSSL accepts it, browsers do not (RFC 9525).
  bool CommonNameOnly = false;
};

// "the certificate is for a, b, not host (hostname mismatch; subject alternative names: DNS:a,
// DNS:b)" and the like: OpenSSL's verification text with the certificate it concerns, its dates for
// a certificate out of its validity, the names it is for on a name or address mismatch.
std::string ExplainVerifyError(long error, int depth, const TCertificateChain& chain,
                               const std::string& host);

// The issuer of the server's own certificate (the first of the chain); empty for no chain.
std::string ServerIssuer(const TCertificateChain& chain);

// Whether a verification refusal means an issuer nobody here trusts: the service's own CA, or
// a proxy that re-signs sites with its own.
bool IsUntrustedIssuerError(long error);

// Through a tunnel, whether the certificate's issuer is one the system does not trust (refused,
// or trusted only through the added CA file): what an inspecting proxy's re-signing looks like,
// and a service's own CA too.
bool IssuerInQuestion(const TTlsPeerReport& report);

// Fills Inspection from the report as InspectionEvidence has it: the sentence naming a proxy
// that appears to inspect TLS, or the one naming both readings; empty when the issuer is not
// in question or the same chain was presented without the proxy.
void NoteInspection(TTlsPeerReport& report);

// The sentence saying that browsers refuse a certificate for its host only by its common name;
// empty when the certificate has subject alternative names.
std::string CommonNameOnlyText(const TTlsPeerReport& report);

// Several lines for the trace, the error box and the warning of an accepted refusal:
// protocol, cipher, the refusal, inspection and common-name sentences, then ChainText.
std::string PeerReportText(const TTlsPeerReport& report);

}  // namespace proxytest
