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

// Why a client handshake was refused.
enum TTlsRefusalReason {
  trUnknown,            // nothing more is known than the fixed message says
  trCertificate,        // the certificate did not verify, or is not issued for the host
  trProtocolVersion,    // the server accepts none of the protocol versions offered
  trNoSharedCipher,     // no cipher suite in common, or the server refused the handshake
  trPeerClosed,         // the server closed the connection during the handshake
  trHandshakeFailed,    // another failure, as OpenSSL names it
  trClientCertificate,  // the server asks for a client certificate, and none was presented
  trHttp2Only,          // the server refused HTTP/1.1 when the protocol was chosen: HTTP/2 only
};

class EOSSLConnectError : public EOpenSSLError {
 public:
  EOSSLConnectError() : EOpenSSLError("Error connecting with SSL.") {}
  // A refused handshake that says why: the fixed start, then the detail, so that callers
  // catching the class keep working; Reason and Detail tell it without reading the message.
  EOSSLConnectError(TTlsRefusalReason reason, const std::string& detail,
                    std::shared_ptr<const TTlsPeerReport> report, std::string proxy = {})
      : EOpenSSLError("Error connecting with SSL. " + detail),
        Reason(reason),
        Detail(detail),
        Proxy(std::move(proxy)),
        Report(std::move(report)) {}

  TTlsRefusalReason Reason = trUnknown;
  // The message after its fixed start: why, in plain words; empty when nothing more is known.
  std::string Detail;
  // "host:port" when the handshake refused was the one with an https proxy itself; empty for
  // the service's (also through a tunnel).
  std::string Proxy;
  // What the handshake found out (the presented chain among it); null when nothing was.
  std::shared_ptr<const TTlsPeerReport> Report;
};

// Why an established TLS session failed.
enum TTlsTransferReason {
  ttReadFailed,               // a record could not be read (a broken record, an alert)
  ttWriteFailed,              // a record could not be written
  ttEndedWithoutCloseNotify,  // the peer closed without close_notify, the body may be cut
};

// A read or write inside an established TLS session failed; the message carries OpenSSL's
// reason.
class EOSSLTransferError : public EOpenSSLError {
 public:
  EOSSLTransferError(TTlsTransferReason reason, std::string message)
      : EOpenSSLError(std::move(message)), Reason(reason) {}

  TTlsTransferReason Reason;
};

}  // namespace proxytest
