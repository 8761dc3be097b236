#include <gtest/gtest.h>

#include <string>

#include "http/cookie_manager.h"
#include "http/http_client.h"
#include "platform/stream.h"
#include "tests/faults/fault_table.h"
#include "tests/support/scripted_server.h"

// Servers that try to make the client hold without bound: cookies by the thousand, bodies
// without end. Each bound holds, and the request either succeeds within it or fails saying so.
namespace proxytest {
namespace {

std::string SetCookies(int first, int count, const std::string& attributes = "; path=/") {
  std::string lines;
  for (int i = first; i < first + count; ++i)
    lines += "Set-Cookie: n" + std::to_string(i) + "=v" + attributes + "\r\n";
  return lines;
}

std::string Url(const test::ScriptedServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
}

// Thousands of cookies in one reply, then more: the store stays within its bounds, and the
// next request carries one Cookie line with the newest cookies.
TEST(BoundsFaults, CookieFloodStaysBounded) {
  test::ScriptedServer server;
  const std::string ok = "Content-Length: 2\r\n\r\nok";
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\n" + SetCookies(0, 5000) + ok)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\n" + SetCookies(5000, 49) + ok)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\n" + ok)
      .Close();
  THTTP client;
  test::PrepareClient(client);
  ASSERT_EQ(client.GetAsText(Url(server)), "ok");
  ASSERT_NE(client.CookieManager(), nullptr);
  TCookieManager& store = *client.CookieManager();
  EXPECT_EQ(store.StoredCookies().Count(), 50);  // the first 50 of the reply
  ASSERT_EQ(client.GetAsText(Url(server)), "ok");
  EXPECT_EQ(store.StoredCookies().Count(), 50);  // the domain's newest 50
  ASSERT_EQ(client.GetAsText(Url(server)), "ok");
  const std::string received = server.Received(0);
  const std::size_t last = received.rfind("GET ");
  const std::string head = received.substr(last);
  EXPECT_NE(head.find("Cookie: n5048=v; "), std::string::npos);
  EXPECT_NE(head.find("n49=v"), std::string::npos);
  EXPECT_EQ(head.find("n48=v"), std::string::npos) << "the oldest went first";
  EXPECT_EQ(head.find("Cookie:"), head.rfind("Cookie:")) << "one Cookie line";
}

}  // namespace
}  // namespace proxytest
