#include "app/fix_advice.h"

#include "app/catalogue.h"
#include "app/failure_class.h"
#include "http/http_errors.h"
#include "platform/exception.h"
#include "stack/socket_error.h"
#include "tls/peer_report.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

// One decision, its two phrasings: the command line's, as the diagnosis reports it; the
// window's, naming the window's captions as the design has them. Both are English originals;
// the window's is shown in the user's language (app/catalogue).
struct TFixText {
  const char* CommandLine;
  const char* Window;

  std::string In(TFixTerms terms) const { return terms == ftWindow ? Tr(Window) : CommandLine; }
};

constexpr TFixText kRefused = {"check the proxy's port, and that the proxy service is running",
                               "Check Porta, and that the proxy service is running"};
constexpr TFixText kConnectTimedOut = {
    "check the address; a firewall may drop connections to that port",
    "Check the address in Servidor; a firewall may be dropping connections to that port"};
constexpr TFixText kUnreachable = {
    "check the proxy's address and this computer's network connection",
    "Check the address in Servidor and this computer's network connection"};
constexpr TFixText kConnectOther = {"check the proxy's address and port",
                                    "Check Servidor and Porta"};
constexpr TFixText kPort = {"give the port as a number from 1 to 65535 (3128 and 8080 are usual)",
                            "Give Porta a number from 1 to 65535 (3128 and 8080 are usual)"};
constexpr TFixText kName = {"check the proxy's name, or this computer's DNS settings",
                            "Check the name in Servidor, or this computer's DNS settings"};
constexpr TFixText kCredentials = {"check the user name and the password",
                                   "Check Usuario and Senha"};
constexpr TFixText kNoCredentials = {"give the proxy user name and password",
                                     "Fill in Usuario and Senha"};
constexpr TFixText kUntrustedIssuer = {
    "give the service's CA with --ca-file",
    "If you know the certificate's CA, trust it (Confiar nesta CA); Salvar cadeia\xE2\x80\xA6"
    " keeps the chain to check"};
constexpr TFixText kBadCertificate = {
    "check the service's certificate, or give its CA with --ca-file",
    "Check the service's certificate and the host name in the URL"};

// The window's own lines, for what the diagnosis tells hop by hop.
constexpr const char* kTlsOther = "Check that the URL's host and port speak TLS";
constexpr const char* kTunnelRefused =
    "Ask the proxy's administrator to allow tunnels (CONNECT) to the service's host and port";
constexpr const char* kNoAnswer = "Nothing came in time: Diagnosticar shows which step stopped";
constexpr const char* kBrokenReply = "The reply was cut off: try again, then use Diagnosticar";
constexpr const char* kServiceFault =
    "The service or its gateway failed: try again, then tell the service's operator";
constexpr const char* kNotFound = "Check the service's URL";
constexpr const char* kForbidden = "Ask the proxy's administrator; the details give the reason";
constexpr const char* kOtherStatus = "The details show the page the server sent";

// The socket code a failure to reach the proxy carried; 0 for none.
int32_t SocketCodeOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ESocketError& error) {
    return error.ErrorCode;
  } catch (const EConnectTimeout&) {
    return WSAETIMEDOUT;
  } catch (const EConnectException& error) {
    return error.ErrorCode;
  } catch (...) {
  }
  return 0;
}

std::string TlsFix(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EOSSLConnectError& refused) {
    if (refused.Reason == trCertificate) {
      const bool untrusted = refused.Report && IsUntrustedIssuerError(refused.Report->VerifyError);
      return CertificateFix(untrusted, ftWindow);
    }
  } catch (...) {
  }
  return Tr(kTlsOther);
}

std::string StatusFix(std::exception_ptr failure) {
  int32_t status = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& reply) {
    status = reply.ReplyStatus;
  } catch (...) {
  }
  if (status >= 500) return Tr(kServiceFault);
  if (status == 404) return Tr(kNotFound);
  if (status == 403) return Tr(kForbidden);
  return Tr(kOtherStatus);
}

bool IsConversionError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::EConvertError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

std::string ConnectFix(int32_t socket_code, TFixTerms terms) {
  switch (socket_code) {
    case WSAECONNREFUSED:
      return kRefused.In(terms);
    case WSAETIMEDOUT:
      return kConnectTimedOut.In(terms);
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return kUnreachable.In(terms);
    default:
      return kConnectOther.In(terms);
  }
}

std::string PortFix(TFixTerms terms) {
  return kPort.In(terms);
}

std::string NameFix(TFixTerms terms) {
  return kName.In(terms);
}

std::string CredentialsFix(bool user_given, TFixTerms terms) {
  return (user_given ? kCredentials : kNoCredentials).In(terms);
}

std::string CertificateFix(bool untrusted_issuer, TFixTerms terms) {
  return (untrusted_issuer ? kUntrustedIssuer : kBadCertificate).In(terms);
}

std::string WindowFixFor(std::exception_ptr failure, const std::optional<TFailedStep>& step,
                         bool user_given) {
  if (!failure) return "";
  if (IsConversionError(failure)) return PortFix(ftWindow);
  switch (ClassifyFailure(failure, step)) {
    case fcNameNotResolved:
      return NameFix(ftWindow);
    case fcProxyUnreachable:
      return ConnectFix(SocketCodeOf(failure), ftWindow);
    case fcProxyAuthRefused:
      return CredentialsFix(user_given, ftWindow);
    case fcConnectRefused:
      return Tr(kTunnelRefused);
    case fcTlsRefused:
      return TlsFix(failure);
    case fcTimeout:
      return Tr(kNoAnswer);
    case fcErrorStatus:
      return StatusFix(failure);
    case fcBadReply:
      return Tr(kBrokenReply);
    case fcNone:
    case fcFailure:
    case fcUsage:
      break;
  }
  return "";
}

}  // namespace proxytest
