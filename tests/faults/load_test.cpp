#include <gtest/gtest.h>

#include <string>

#include "http/http_client.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/scripted_server.h"
#include "tls/ssl_io_handler.h"

// Thousands of requests through one client: the count of open descriptors must not grow, on
// a kept connection, with a new connection per request, and through a TLS tunnel per call. Heap
// leaks on these paths are caught when the tests run under LeakSanitizer (scripts/sanitize_tests).
namespace proxytest {
namespace {

constexpr int kKeptRequests = 3000;
constexpr int kConnectionRequests = 1000;
constexpr int kTunnelRequests = 200;

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
const std::string kClosingReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbody";

// Waits until the server has closed every connection it accepted.
void WaitAllFinished(test::ScriptedServer& server) {
  for (std::size_t i = 0; i < server.ConnectionCount(); ++i)
    server.WaitFinished(i);
}

TEST(Load, KeptConnection) {
  test::ScriptedServer server;
  test::Script& script = server.OnConnection(0);
  for (int i = 0; i < kKeptRequests; ++i)
    script.ExpectUntil("\r\n\r\n").Send(kReply);
  THTTP client;
  test::PrepareClient(client);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  ASSERT_EQ(client.GetAsText(url), "body");
  const int baseline = test::OpenDescriptors();
  for (int i = 1; i < kKeptRequests; ++i)
    ASSERT_EQ(client.GetAsText(url), "body") << i;
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_LE(test::OpenDescriptors(), baseline);
}

TEST(Load, NewConnectionPerRequest) {
  test::ScriptedServer server;
  server.DefaultScript().ExpectUntil("\r\n\r\n").Send(kClosingReply).Close();
  THTTP client;
  test::PrepareClient(client);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  ASSERT_EQ(client.GetAsText(url), "body");
  WaitAllFinished(server);
  const int baseline = test::OpenDescriptors();
  for (int i = 1; i < kConnectionRequests; ++i)
    ASSERT_EQ(client.GetAsText(url), "body") << i;
  EXPECT_FALSE(client.IsConnected());
  WaitAllFinished(server);
  EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kConnectionRequests));
  EXPECT_LE(test::OpenDescriptors(), baseline);
}

class TunnelLoad : public test::TunnelClientTest {};

// Every call opens a tunnel, runs a handshake and closes it, also when the origin would
// keep the connection: a tunnel of an earlier call is never written into again.
void RunTunnels(TunnelLoad& test, const std::string& reply) {
  test::ScriptedServer server;
  server.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 Connection established\r\n\r\n")
      .HandOff(test.origin_.Serve(test::TlsOrigin::Answer(reply)))
      .Close();
  THTTP& client = test.client_;
  client.ProxyParams().SetProxyPort(server.Port());
  ASSERT_EQ(client.GetAsText("https://localhost/x"), "body");
  client.CloseConnection();
  WaitAllFinished(server);
  const int baseline = test::OpenDescriptors();
  for (int i = 1; i < kTunnelRequests; ++i) {
    ASSERT_EQ(client.GetAsText("https://localhost/x"), "body") << i;
  }
  client.CloseConnection();
  WaitAllFinished(server);
  EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kTunnelRequests));
  EXPECT_LE(test::OpenDescriptors(), baseline);
}

TEST_F(TunnelLoad, TunnelPerCallOriginCloses) {
  RunTunnels(*this, kClosingReply);
}

TEST_F(TunnelLoad, TunnelPerCallOriginKeepsTheConnection) {
  RunTunnels(*this, kReply);
}

}  // namespace
}  // namespace proxytest
