#include "app/failure_class.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <set>

#include "app/error_report.h"
#include "http/http_errors.h"
#include "platform/connection_errors.h"
#include "stack/socket_error.h"
#include "tls/ssl_errors.h"

namespace proxytest {
namespace {

TEST(FailureClassTest, StatusesAreDistinctAndNamesAreLookedUp) {
  std::set<int> statuses;
  for (TFailureClass c :
       {fcNone, fcFailure, fcUsage, fcProxyUnreachable, fcNameNotResolved, fcProxyAuthRefused,
        fcConnectRefused, fcTlsRefused, fcTimeout, fcErrorStatus, fcBadReply}) {
    statuses.insert(ExitStatusOf(c));
  }
  EXPECT_EQ(statuses.size(), 11u);
  EXPECT_EQ(ExitStatusOf(fcNone), 0);
  EXPECT_EQ(ExitStatusOf(fcUsage), kExitUsage);
  EXPECT_EQ(ExitStatusOf(fcBadReply), 10);
  EXPECT_EQ(statuses.count(kExitSettings), 0u);
}

// The exception alone does not say where a time-out or a socket error happened; the step it
// ended in does.
TEST(FailureClassTest, TheFailedStepDecidesWhereTheExceptionDoesNot) {
  auto timeout = std::make_exception_ptr(EReadTimeout());
  auto connect_timeout = std::make_exception_ptr(EConnectTimeout());
  auto reset = std::make_exception_ptr(ESocketError(WSAECONNRESET, "reset"));
  auto tls_fault = std::make_exception_ptr(EOpenSSLError("bad record mac"));
  auto closed = std::make_exception_ptr(EConnClosedGracefully());
  struct Row {
    std::exception_ptr failure;
    std::optional<TPhase> step;
    TFailureClass expected;
  };
  const Row rows[] = {
      {connect_timeout, phResolve, fcNameNotResolved},
      {connect_timeout, phTcpConnect, fcProxyUnreachable},
      {timeout, phSocksHandshake, fcProxyUnreachable},
      {timeout, phTlsHandshake, fcTlsRefused},
      {timeout, phConnect, fcTimeout},
      {std::make_exception_ptr(EWriteTimeout()), phRequestWrite, fcTimeout},
      {timeout, phFirstByte, fcTimeout},
      {timeout, phBody, fcTimeout},
      {reset, phTcpConnect, fcProxyUnreachable},
      {reset, phSocksHandshake, fcProxyUnreachable},
      {reset, phTlsHandshake, fcTlsRefused},
      {reset, phConnect, fcBadReply},
      {reset, phFirstByte, fcBadReply},
      {std::make_exception_ptr(ESocketError(WSAETIMEDOUT, "timed out")), phTcpConnect,
       fcProxyUnreachable},
      {std::make_exception_ptr(ESocketError(WSAETIMEDOUT, "timed out")), phFirstByte, fcTimeout},
      {std::make_exception_ptr(ESocketError(WSAHOST_NOT_FOUND, "Host not found.")), phResolve,
       fcNameNotResolved},
      {std::make_exception_ptr(ESocketError(WSAHOST_NOT_FOUND, "Host not found.")), std::nullopt,
       fcNameNotResolved},
      {reset, std::nullopt, fcProxyUnreachable},
      // A connect with a time limit carries its socket code, whichever step it is named after.
      {std::make_exception_ptr(EConnectException(WSAECONNREFUSED, "refused")), phTcpConnect,
       fcProxyUnreachable},
      {std::make_exception_ptr(EConnectException(WSAECONNREFUSED, "refused")), std::nullopt,
       fcProxyUnreachable},
      {std::make_exception_ptr(EConnectException(WSAHOST_NOT_FOUND, "not found")), phTcpConnect,
       fcNameNotResolved},
      {tls_fault, phTlsHandshake, fcTlsRefused},
      {tls_fault, phBody, fcBadReply},
      {closed, phSocksHandshake, fcProxyUnreachable},
      {closed, phTlsHandshake, fcTlsRefused},
      {closed, phFirstByte, fcBadReply},
      {closed, std::nullopt, fcFailure},
      {std::make_exception_ptr(EHTTPProtocolException(403, "HTTP/1.1 403 Forbidden", "")),
       phConnect, fcConnectRefused},
      {std::make_exception_ptr(EHTTPProtocolException(403, "HTTP/1.1 403 Forbidden", "")),
       phFirstByte, fcErrorStatus},
      {std::make_exception_ptr(EHTTPProtocolException(0, "SSH-2.0-OpenSSH", "")), phConnect,
       fcBadReply},
      // Out of descriptors or buffers is local, whichever step it came in.
      {std::make_exception_ptr(EInvalidSocket(WSAEMFILE)), phTcpConnect, fcFailure},
      {std::make_exception_ptr(EInvalidSocket(WSAEMFILE)), phResolve, fcFailure},
      {std::make_exception_ptr(ESocketError(WSAEMFILE, "Too many open files.")), phResolve,
       fcFailure},
      {std::make_exception_ptr(ESocketError(WSAENOBUFS, "No buffer space.")), phFirstByte,
       fcFailure},
      {std::make_exception_ptr(EConnectException(WSAEMFILE, "Too many")), phTcpConnect, fcFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step ? PhaseName(*row.step) : "no step");
    std::optional<TFailedStep> step;
    if (row.step) step = TFailedStep{*row.step, "127.0.0.1:3128"};
    EXPECT_EQ(ClassifyFailure(row.failure, step), row.expected) << ErrorText(row.failure);
  }
}

// The client's own refusals, a reply it cannot read and a TLS refusal are classed by what they
// carry, whichever step they ended: a request that cannot be sent as asked is a local failure,
// not a bad reply.
TEST(FailureClassTest, TheReasonDecidesForTheClientsOwnFailures) {
  struct Row {
    std::exception_ptr failure;
    TPhase step;
    TFailureClass expected;
  };
  const auto bad_reply = [](TBadReplyReason reason) {
    return std::make_exception_ptr(EHTTPBadReply(reason, "bad"));
  };
  const auto refused = [](TRequestFailureReason reason) {
    return std::make_exception_ptr(EHTTPRequestFailure(reason, "refused"));
  };
  const Row rows[] = {
      {bad_reply(brHeaderBlockTooLarge), phFirstByte, fcBadReply},
      {bad_reply(brTooManyInterimReplies), phBody, fcBadReply},
      {bad_reply(brChunkSizeTooLarge), phBody, fcBadReply},
      {bad_reply(brBodyCutShort), phBody, fcBadReply},
      {bad_reply(brDataBeforeTlsHandshake), phConnect, fcBadReply},
      {bad_reply(brDataBeforeTlsHandshake), phTlsHandshake, fcBadReply},
      {refused(rfFieldBreaksLine), phRequestWrite, fcFailure},
      {refused(rfMethodNeedsHttp11), phResolve, fcFailure},
      {refused(rfBodyTooLarge), phRequestWrite, fcFailure},
      {refused(rfUndefinedSituation), phBody, fcBadReply},
      {std::make_exception_ptr(EOSSLConnectError(trCertificate, "Certificate refused", nullptr)),
       phTlsHandshake, fcTlsRefused},
      {std::make_exception_ptr(EOSSLConnectError(trPeerClosed, "closed", nullptr, "p:1")),
       phTlsHandshake, fcTlsRefused},
      {std::make_exception_ptr(EOSSLTransferError(ttEndedWithoutCloseNotify, "eof")), phBody,
       fcBadReply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(PhaseName(row.step));
    EXPECT_EQ(ClassifyFailure(row.failure, TFailedStep{row.step, "127.0.0.1:3128"}), row.expected)
        << ErrorText(row.failure);
  }
}

}  // namespace
}  // namespace proxytest
