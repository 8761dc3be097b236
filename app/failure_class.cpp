#include "app/failure_class.h"

#include "app/front_end_errors.h"
#include "http/http_errors.h"
#include "platform/connection_errors.h"
#include "socket/socks_info.h"
#include "stack/socket_error.h"
#include "tcp/tcp_errors.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

constexpr int32_t kProxyAuthenticationRequired = 407;
constexpr int32_t kLowestStatus = 100;
constexpr int32_t kHighestStatus = 599;

// Where a failure happened, as far as it is known.
enum class TStage {
  kNone,      // before any step: a local failure
  kResolve,   // the first hop's name
  kConnect,   // the TCP connect or the SOCKS handshake
  kTls,       // a TLS handshake
  kTunnel,    // the CONNECT and the proxy's answer to it
  kExchange,  // the request, its reply and the body
};

TStage StageOf(const std::optional<TFailedStep>& step) {
  if (!step) return TStage::kNone;
  switch (step->Phase) {
    case phResolve:
      return TStage::kResolve;
    case phTcpConnect:
    case phSocksHandshake:
      return TStage::kConnect;
    case phTlsHandshake:
      return TStage::kTls;
    case phConnect:
      return TStage::kTunnel;
    case phProxyAuth:
    case phRequestWrite:
    case phFirstByte:
    case phBody:
      break;
  }
  return TStage::kExchange;
}

bool Connecting(TStage stage) {
  return stage == TStage::kResolve || stage == TStage::kConnect;
}

// A time-out is the class of the step it ended: no name, no connection, no handshake, or no
// answer.
TFailureClass ClassifyTimeout(TStage stage) {
  if (stage == TStage::kResolve) return fcNameNotResolved;
  if (stage == TStage::kConnect) return fcProxyUnreachable;
  if (stage == TStage::kTls) return fcTlsRefused;
  return fcTimeout;
}

// A socket failure by its Windows Sockets code, also one a connect with a time limit carried.
TFailureClass ClassifySocketError(int32_t code, TStage stage) {
  if (IsLocalResourceError(code)) return fcFailure;
  if (IsLookupError(code)) return fcNameNotResolved;
  if (code == WSAETIMEDOUT) return ClassifyTimeout(stage);
  if (stage == TStage::kResolve) return fcNameNotResolved;
  if (stage == TStage::kNone || stage == TStage::kConnect) return fcProxyUnreachable;
  if (stage == TStage::kTls) return fcTlsRefused;
  return fcBadReply;
}

// A request the client would not send as asked is a local failure; a reply it reached no
// decision on is one it could not read.
TFailureClass ClassifyRequestFailure(TRequestFailureReason reason) {
  switch (reason) {
    case rfMethodNeedsHttp11:
    case rfBodyTooLarge:
    case rfFieldBreaksLine:
    case rfUserNameWithColon:
      return fcFailure;
    case rfUndefinedSituation:
      break;
  }
  return fcBadReply;
}

// The stack's other failures (a close, a bad line, a bad chunk): those of a step belong to
// it; before any step they are local.
TFailureClass ClassifyOther(TStage stage) {
  if (stage == TStage::kNone) return fcFailure;
  if (Connecting(stage)) return fcProxyUnreachable;
  if (stage == TStage::kTls) return fcTlsRefused;
  return fcBadReply;
}

TFailureClass Classify(std::exception_ptr failure, TStage stage) {
  if (!failure) return fcNone;
  try {
    std::rethrow_exception(failure);
  } catch (const ECliUsageError&) {
    return fcUsage;
  } catch (const EBodyOutputError&) {
    return fcFailure;
  } catch (const EInvalidSocket&) {
    // A socket is made here, before any peer is asked: no hop is at fault.
    return fcFailure;
  } catch (const EHTTPProtocolException& error) {
    if (error.ReplyStatus == kProxyAuthenticationRequired || error.ProxyRefusedCredentials)
      return fcProxyAuthRefused;
    // A line that is no status line leaves no code of the usual range.
    if (error.ReplyStatus < kLowestStatus || error.ReplyStatus > kHighestStatus) return fcBadReply;
    if (stage == TStage::kTunnel) return fcConnectRefused;
    return fcErrorStatus;
  } catch (const EReadTimeout&) {
    return ClassifyTimeout(stage);
  } catch (const EConnectTimeout&) {
    return ClassifyTimeout(stage);
  } catch (const EOSSLConnectError&) {
    // Also when a server refuses the handshake at the first read (TLS 1.3's refusal of a
    // missing client certificate).
    return fcTlsRefused;
  } catch (const EOpenSSLError&) {
    // Past the handshake, a TLS fault is a reply that could not be read.
    return stage == TStage::kExchange ? fcBadReply : fcTlsRefused;
  } catch (const ESocketError& error) {
    return ClassifySocketError(error.ErrorCode, stage);
  } catch (const EConnectException& error) {
    // Raised by the connect itself, whichever step it was named after.
    return ClassifySocketError(error.ErrorCode, TStage::kConnect);
  } catch (const ESocksError&) {
    return fcProxyUnreachable;
  } catch (const EHTTPBadReply&) {
    return fcBadReply;
  } catch (const EHTTPRequestFailure& error) {
    return ClassifyRequestFailure(error.Reason);
  } catch (const EException&) {
    return ClassifyOther(stage);
  } catch (...) {
    return fcFailure;
  }
}

}  // namespace

TFailureClass ClassifyFailure(std::exception_ptr failure, const std::optional<TFailedStep>& step) {
  return Classify(failure, StageOf(step));
}

bool IsLocalResourceFailure(std::exception_ptr failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const EInvalidSocket&) {
    return true;
  } catch (const ESocketError& error) {
    return IsLocalResourceError(error.ErrorCode);
  } catch (const EConnectException& error) {
    return IsLocalResourceError(error.ErrorCode);
  } catch (...) {
    return false;
  }
}

}  // namespace proxytest
