#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/exception.h"

namespace proxytest {

struct TTlsPeerReport;

// Failures of the TLS transport; each is raised with its fixed message (a refused handshake
// adds its reason after it).
class EOpenSSLError : public EException {
 public:
  using EException::EException;
};

class EOpenSSLLoadError : public EOpenSSLError {
 public:
  using EOpenSSLError::EOpenSSLError;
};

class EOSSLCouldNotLoadSSLLibrary : public EOpenSSLLoadError {
 public:
  EOSSLCouldNotLoadSSLLibrary() : EOpenSSLLoadError("Could not load SSL library.") {}
};

class EOSSLModeNotSet : public EOpenSSLError {
 public:
  EOSSLModeNotSet() : EOpenSSLError("Mode has not been set.") {}
};

class EOSSLGetMethodError : public EOpenSSLError {
 public:
  EOSSLGetMethodError() : EOpenSSLError("Error geting SSL method.") {}
};

class EOSSLCreatingContextError : public EOpenSSLError {
 public:
  EOSSLCreatingContextError() : EOpenSSLError("Error creating SSL context.") {}
};

class EOSSLLoadingRootCertError : public EOpenSSLLoadError {
 public:
  EOSSLLoadingRootCertError() : EOpenSSLLoadError("Could not load root certificate.") {}
};

class EOSSLLoadingCertError : public EOpenSSLLoadError {
 public:
  EOSSLLoadingCertError() : EOpenSSLLoadError("Could not load certificate.") {}
};

class EOSSLLoadingKeyError : public EOpenSSLLoadError {
 public:
  EOSSLLoadingKeyError() : EOpenSSLLoadError("Could not load key, check password.") {}
};

class EOSSLSettingCipherError : public EOpenSSLError {
 public:
  EOSSLSettingCipherError() : EOpenSSLError("SetCipher failed.") {}
};

class EOSSLDataBindingError : public EOpenSSLError {
 public:
  EOSSLDataBindingError() : EOpenSSLError("Error binding data to SSL socket.") {}
};

class EOSSLAcceptError : public EOpenSSLError {
 public:
  EOSSLAcceptError() : EOpenSSLError("Error accepting connection with SSL.") {}
};

class EOSSLConnectError : public EOpenSSLError {
 public:
  EOSSLConnectError() : EOpenSSLError("Error connecting with SSL.") {}
  // A refused handshake that says why: the fixed start, then the reason, so that callers
  // catching the class or reading the start keep working.
  EOSSLConnectError(const std::string& reason, std::shared_ptr<const TTlsPeerReport> report)
      : EOpenSSLError("Error connecting with SSL. " + reason), Report(std::move(report)) {}

  // What the handshake found out (the presented chain among it); null when nothing was.
  std::shared_ptr<const TTlsPeerReport> Report;
};

// A read or write inside an established TLS session failed; the message carries OpenSSL's
// reason.
class EOSSLTransferError : public EOpenSSLError {
 public:
  using EOpenSSLError::EOpenSSLError;
};

}  // namespace proxytest
