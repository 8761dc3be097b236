#include "app/failure_class.h"

#include "app/body_output.h"
#include "app/cli_options.h"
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
// Windows Sockets codes of a failed name look-up: host not found, try again, no recovery,
// no data.
constexpr int32_t kFirstLookupError = 11001;
constexpr int32_t kLastLookupError = 11004;

TFailureClass ClassifySocketError(const ESocketError& error, const TExchangeProgress& progress) {
  if (error.ErrorCode >= kFirstLookupError && error.ErrorCode <= kLastLookupError) {
    return fcNameNotResolved;
  }
  if (error.ErrorCode == WSAETIMEDOUT) return fcTimeout;
  return progress.Connected ? fcBadReply : fcProxyUnreachable;
}

}  // namespace

TFailureClass ClassifyFailure(std::exception_ptr failure, const TExchangeProgress& progress) {
  if (!failure) return fcNone;
  try {
    std::rethrow_exception(failure);
  } catch (const ECliUsageError&) {
    return fcUsage;
  } catch (const EBodyOutputError&) {
    return fcFailure;
  } catch (const EHTTPProtocolException& error) {
    if (error.ReplyStatus == kProxyAuthenticationRequired) return fcProxyAuthRefused;
    if (progress.TunnelNotOpened) return fcConnectRefused;
    // A line that is no status line leaves no code of the usual range.
    if (error.ReplyStatus < kLowestStatus || error.ReplyStatus > kHighestStatus) return fcBadReply;
    return fcErrorStatus;
  } catch (const EReadTimeout&) {
    return fcTimeout;
  } catch (const EConnectTimeout&) {
    return fcTimeout;
  } catch (const EOpenSSLError&) {
    return fcTlsRefused;
  } catch (const ESocketError& error) {
    return ClassifySocketError(error, progress);
  } catch (const EConnectException&) {
    return fcProxyUnreachable;
  } catch (const ESocksError&) {
    return fcProxyUnreachable;
  } catch (const EException&) {
    // The stack's other failures (a close, a bad line, a bad chunk) come from the reply.
    return progress.Connected ? fcBadReply : fcFailure;
  } catch (...) {
    return fcFailure;
  }
}

int ExitStatusOf(TFailureClass failure_class) {
  switch (failure_class) {
    case fcNone:
      return 0;
    case fcFailure:
      return 1;
    case fcUsage:
      return 2;
    case fcProxyUnreachable:
      return 3;
    case fcNameNotResolved:
      return 4;
    case fcProxyAuthRefused:
      return 5;
    case fcConnectRefused:
      return 6;
    case fcTlsRefused:
      return 7;
    case fcTimeout:
      return 8;
    case fcErrorStatus:
      return 9;
    case fcBadReply:
      return 10;
  }
  return 1;
}

}  // namespace proxytest
