#pragma once

#include <cstdint>
#include <string>

#include "platform/component.h"
#include "platform/enum_set.h"

namespace proxytest {

// Protocol family asked for. Every value negotiates TLS through OpenSSL's version-flexible
// methods, whose lowest version is OpenSSL's configured minimum: SSLv2, SSLv3 and TLS 1.0/1.1
// are never offered, whatever the value.
enum TSSLVersion : int { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1 };
// Which method variant: client, server or both; unassigned is filled in by the context. Both
// enumerations have a fixed underlying type, so a value outside them is still a value (and is
// refused by the context).
enum TSSLMode : int { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
enum TSSLVerifyMode { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TSSLVerifyModeSet = platform::TSet<TSSLVerifyMode>;

// The TLS settings a handler publishes and a context is built from, listed once: both hold
// them, copying is plain assignment, and the context cache compares them whole, so a new
// setting is one line here.
struct TSSLSettings {
  std::string RootCertFile;  // PEM file of trusted certificates (and client CA names sent)
  std::string CertFile;      // PEM file of this side's certificate
  std::string KeyFile;       // PEM file of this side's private key
  TSSLVersion Method = sslvSSLv2;
  TSSLMode Mode = sslmUnassigned;
  TSSLVerifyModeSet VerifyMode;
  int32_t VerifyDepth = 0;  // deepest chain position the verify callback accepts
  std::string VerifyDirs;   // carried into the context; no step uses it
  std::string CipherList;   // OpenSSL cipher list; empty = OpenSSL's default
  // A refused server certificate does not end the handshake: the refusal is reported (in the
  // handler's PeerReport) and the connection goes on. For a user who asks for it explicitly.
  bool AcceptRefusedCertificate = false;

  bool operator==(const TSSLSettings&) const = default;
};

// The published TLS settings of a handler. Copying into another TSSLOptions copies every
// value; copying into anything else is refused.
class TSSLOptions : public platform::TPersistent, public TSSLSettings {
 protected:
  void AssignTo(platform::TPersistent& destination) const override;
};

}  // namespace proxytest
