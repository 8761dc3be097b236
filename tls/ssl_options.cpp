#include "tls/ssl_options.h"

namespace proxytest {

void TSSLOptions::AssignTo(platform::TPersistent& destination) const {
  auto* target = dynamic_cast<TSSLOptions*>(&destination);
  if (target == nullptr) {
    platform::TPersistent::AssignTo(destination);
    return;
  }
  target->RootCertFile = RootCertFile;
  target->CertFile = CertFile;
  target->KeyFile = KeyFile;
  target->Method = Method;
  target->Mode = Mode;
  target->VerifyMode = VerifyMode;
  target->VerifyDepth = VerifyDepth;
  target->VerifyDirs = VerifyDirs;
  target->CipherList = CipherList;
  target->AcceptRefusedCertificate = AcceptRefusedCertificate;
}

}  // namespace proxytest
