#include "app/failed_step.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/http_client.h"
#include "platform/connection_errors.h"
#include "stack/socket_error.h"

namespace proxytest {
namespace {

// The error line names the failed step once: a time-out that names it already keeps its text,
// any other failure gets the step after it.
TEST(FailedStepTest, TheErrorTextNamesTheStepOnce) {
  const std::string peer = "127.0.0.1:3128";
  const std::string reply = PhaseWithPeer(phFirstByte, peer);
  const std::string resolve = PhaseWithPeer(phResolve, "proxy.test");
  struct Row {
    std::exception_ptr failure;
    std::optional<TFailedStep> step;
    std::string expected;
  };
  const Row rows[] = {
      {std::make_exception_ptr(EReadTimeout(EReadTimeout::kText, reply)),
       TFailedStep{phFirstByte, peer}, "Read Timeout (" + reply + ")."},
      {std::make_exception_ptr(EReadTimeout()), TFailedStep{phFirstByte, peer},
       "Read Timeout. (" + reply + ")"},
      // A time-out of another step than the one watched names both.
      {std::make_exception_ptr(EReadTimeout(EReadTimeout::kText, reply)), TFailedStep{phBody, peer},
       "Read Timeout (" + reply + "). (" + PhaseWithPeer(phBody, peer) + ")"},
      {std::make_exception_ptr(EConnectTimeout(resolve)), TFailedStep{phResolve, "proxy.test"},
       "Connect timed out. (" + resolve + ")."},
      {std::make_exception_ptr(ESocketError(WSAECONNREFUSED, "Socket Error # 10061\r\nrefused")),
       TFailedStep{phTcpConnect, peer},
       "Socket Error # 10061\r\nrefused. (" + PhaseWithPeer(phTcpConnect, peer) + ")"},
      {std::make_exception_ptr(EReadTimeout(EReadTimeout::kText, reply)), std::nullopt,
       "Read Timeout (" + reply + ")."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ErrorTextAt(row.failure, row.step), row.expected);
  }
}

// The step named is the one that ended in the failure, else the one still open; a head the step
// reported on its way is no end of it.
TEST(FailedStepWatchTest, AStepThatReportedAHeadIsStillOpen) {
  THTTP client;
  TFailedStepWatch watch(client);
  {
    TPhaseScope reply(client, phBody, "127.0.0.1:3128");
    THTTPHead head;
    head.Direction = hdReceived;
    head.StartLine = "HTTP/1.1 407 Proxy Authentication Required";
    reply.ReportFact(head);
    TPhaseScope(client, phProxyAuth, "127.0.0.1:3128").Succeed();
    ASSERT_TRUE(watch.Failed());
    EXPECT_EQ(watch.Failed()->Phase, phBody);
    reply.Fail("cut off");
  }
  EXPECT_EQ(watch.Failed()->Phase, phBody);
  watch.Clear();
  EXPECT_FALSE(watch.Failed());
  // The innermost step of a failure that unwinds is the one named.
  try {
    TPhaseScope outer(client, phConnect, "127.0.0.1:3128");
    TPhaseScope inner(client, phTlsHandshake, "localhost:8443");
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(watch.Failed());
  EXPECT_EQ(watch.Failed()->Phase, phTlsHandshake);
  EXPECT_EQ(watch.Failed()->Peer, "localhost:8443");
}

}  // namespace
}  // namespace proxytest
