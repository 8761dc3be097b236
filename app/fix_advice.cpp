#include "app/fix_advice.h"

#include "app/failure_class.h"
#include "http/http_errors.h"
#include "platform/exception.h"
#include "stack/socket_error.h"
#include "tls/peer_report.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

// One decision, its two phrasings: the command line's in English, as the diagnosis reports it;
// the window's in Portuguese, as the window's own texts are.
struct TFixText {
  const char* CommandLine;
  const char* Window;

  std::string In(TFixTerms terms) const { return terms == ftWindow ? Window : CommandLine; }
};

constexpr TFixText kRefused = {"check the proxy's port, and that the proxy service is running",
                               "Confira a Porta e se o servi\xC3\xA7o do proxy est\xC3\xA1 no ar"};
constexpr TFixText kConnectTimedOut = {
    "check the address; a firewall may drop connections to that port",
    "Confira o endere\xC3\xA7o em Servidor; um firewall pode estar descartando as conex\xC3\xB5"
    "es a essa "
    "porta"};
constexpr TFixText kUnreachable = {
    "check the proxy's address and this computer's network connection",
    "Confira o endere\xC3\xA7o em Servidor e a conex\xC3\xA3o de rede deste computador"};
constexpr TFixText kConnectOther = {"check the proxy's address and port",
                                    "Confira Servidor e Porta"};
constexpr TFixText kPort = {
    "give the port as a number from 1 to 65535 (3128 and 8080 are usual)",
    "Informe em Porta um n\xC3\xBAmero de 1 a 65535 (3128 e 8080 s\xC3\xA3o comuns)"};
constexpr TFixText kName = {"check the proxy's name, or this computer's DNS settings",
                            "Confira o nome em Servidor, ou as configura\xC3\xA7\xC3\xB5"
                            "es de DNS deste computador"};
constexpr TFixText kCredentials = {"check the user name and the password",
                                   "Confira Usuario e Senha"};
constexpr TFixText kNoCredentials = {"give the proxy user name and password",
                                     "Preencha Usuario e Senha"};
constexpr TFixText kUntrustedIssuer = {"give the service's CA with --ca-file",
                                       "Se voc\xC3\xAA conhece a CA do certificado, confie nela "
                                       "(Confiar nesta CA); Salvar cadeia\xE2\x80\xA6 "
                                       "guarda a cadeia para conferir"};
constexpr TFixText kBadCertificate = {
    "check the service's certificate, or give its CA with --ca-file",
    "Confira o certificado do servi\xC3\xA7o e o nome do host na URL"};

// The window's own lines, for what the diagnosis tells hop by hop.
constexpr const char* kTlsOther = "Confira se o host e a porta da URL falam TLS";
constexpr const char* kTunnelRefused =
    "Pe\xC3\xA7"
    "a ao administrador do proxy que permita t\xC3\xBAneis (CONNECT) ao host e \xC3\xA0 porta do "
    "servi\xC3\xA7o";
constexpr const char* kNoAnswer = "Nada chegou a tempo: Diagnosticar mostra qual etapa parou";
constexpr const char* kBrokenReply =
    "A resposta foi interrompida: tente de novo e depois use Diagnosticar";
constexpr const char* kServiceFault =
    "O servi\xC3\xA7o ou o seu gateway falhou: tente de novo e depois avise o operador do "
    "servi\xC3\xA7o";
constexpr const char* kNotFound = "Confira a URL do servi\xC3\xA7o";
constexpr const char* kForbidden = "Pergunte ao administrador do proxy; os detalhes dizem o motivo";
constexpr const char* kOtherStatus = "Os detalhes mostram a p\xC3\xA1gina que o servidor enviou";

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
  return kTlsOther;
}

std::string StatusFix(std::exception_ptr failure) {
  int32_t status = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& reply) {
    status = reply.ReplyStatus;
  } catch (...) {
  }
  if (status >= 500) return kServiceFault;
  if (status == 404) return kNotFound;
  if (status == 403) return kForbidden;
  return kOtherStatus;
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
      return kTunnelRefused;
    case fcTlsRefused:
      return TlsFix(failure);
    case fcTimeout:
      return kNoAnswer;
    case fcErrorStatus:
      return StatusFix(failure);
    case fcBadReply:
      return kBrokenReply;
    case fcNone:
    case fcFailure:
    case fcUsage:
      break;
  }
  return "";
}

}  // namespace proxytest
