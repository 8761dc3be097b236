#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "http/body_sinks.h"
#include "http/cookie_manager.h"
#include "http/http_client.h"
#include "http/http_errors.h"
#include "platform/stream.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/raw_socket.h"
#include "tests/support/scripted_server.h"
#include "tls/ssl_io_handler.h"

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

// The text bound of the rows: small, so that a row passes it quickly.
constexpr int64_t kTextLimit = 64 << 10;
const std::string kTooLarge =
    "The reply body is larger than 65536 bytes, the most a body taken as text may have";
// What the client keeps of an error body for the details.
constexpr std::size_t kKeptBytes = 256 << 10;

// A HandOff step that sends the head, then the body's bytes without end (chunks, or plain
// bytes until the close), until the client goes away.
std::function<void(int)> Endless(std::string head, bool chunked) {
  return [head = std::move(head), chunked](int fd) {
    std::string piece(16384, 'e');
    if (chunked) piece = "4000\r\n" + piece + "\r\n";
    if (test::SendSome(fd, head.data(), head.size()) < 0) return;
    while (test::SendSome(fd, piece.data(), piece.size()) > 0) {
    }
  };
}

struct BodyRow {
  const char* name;
  std::string head;  // the status line and header block
  std::string body;  // sent after the head, then a close; none: an endless body
  bool chunked = false;
  test::TOutcome outcome;
  bool text = true;  // taken as text (GetAsText), else into the caller's stream
};

// Each row's reply on the first connection, then a second call whose reply must come whole:
// a connection left in the middle of a body is never used again.
void RunBodyRows(const std::vector<BodyRow>& rows) {
  for (const BodyRow& row : rows) {
    test::ScriptedServer server;
    test::Script& first = server.OnConnection(0).ExpectUntil("\r\n\r\n");
    if (row.body.empty()) {
      first.HandOff(Endless(row.head, row.chunked)).Close();
    } else {
      first.Send(row.head + row.body).Close();
    }
    server.DefaultScript()
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext")
        .Close();
    THTTP client;
    test::PrepareClient(client);
    client.MaxTextBodyBytes = kTextLimit;
    test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                          if (row.text) {
                            sink.WriteString(client.GetAsText(Url(server)));
                          } else {
                            client.GetToStream(Url(server), &sink);
                          }
                        }),
                        row.outcome, row.name);
    EXPECT_EQ(client.GetAsText(Url(server)), "next") << row.name;
  }
}

std::string Length(std::size_t size) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

TEST(BoundsFaults, BodiesTakenAsTextAreBounded) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string unframed = "HTTP/1.1 200 OK\r\n\r\n";
  test::TOutcome streamed = test::Body(std::string(1 << 20, 's'));
  RunBodyRows({
      {"length at the bound", Length(kTextLimit), std::string(kTextLimit, 'a'), false,
       test::Body(std::string(kTextLimit, 'a'))},
      {"length one past the bound", Length(kTextLimit + 1), std::string(kTextLimit + 1, 'a'), false,
       PROXYTEST_FAILS(ETextBodyTooLarge, kTooLarge)},
      {"announced length beyond the bound", Length(1 << 30), "", false,
       PROXYTEST_FAILS(ETextBodyTooLarge, kTooLarge)},
      {"endless chunked body", chunked, "", true, PROXYTEST_FAILS(ETextBodyTooLarge, kTooLarge)},
      {"endless body until the close", unframed, "", false,
       PROXYTEST_FAILS(ETextBodyTooLarge, kTooLarge)},
      // A caller's stream takes whatever comes.
      {"streamed body beyond the bound", Length(1 << 20), std::string(1 << 20, 's'), false,
       streamed, false},
  });
}

// The body of an error reply gives its first 256 KiB to the error's details; a longer one is
// read on (and thrown away) up to 1 MiB, and past that the connection is closed unread. The
// bodies of redirects and of answered challenges are bounded the same way.
TEST(BoundsFaults, DiscardedBodiesAreBounded) {
  const std::string error = "HTTP/1.1 500 Broken\r\n";
  const std::string big(600 << 10, 'x');
  auto withKeptPart = [](std::string kept) {
    test::TOutcome outcome = PROXYTEST_FAILS(EHTTPProtocolException, "HTTP/1.1 500 Broken");
    outcome.more = [kept](const std::exception& e) {
      // Compared whole, shown by its size.
      const std::string& body = dynamic_cast<const EHTTPProtocolException&>(e).ReplyBody;
      EXPECT_TRUE(body == kept) << body.size();
    };
    return outcome;
  };
  RunBodyRows({
      {"error body within the kept part", error + "Content-Length: 5\r\n\r\n", "small", false,
       withKeptPart("small"), false},
      {"error body read past the kept part", error + "Content-Length: 614400\r\n\r\n", big, false,
       withKeptPart(std::string(kKeptBytes, 'x')), false},
      {"endless chunked error body", error + "Transfer-Encoding: chunked\r\n\r\n", "", true,
       withKeptPart(std::string(kKeptBytes, 'e')), false},
      {"endless error body until the close", error + "\r\n", "", false,
       withKeptPart(std::string(kKeptBytes, 'e')), false},
  });
}

// A redirect followed and a 401 answered in process: the endless body of each is cut, and the
// next request goes on a new connection.
TEST(BoundsFaults, EndlessBodiesBeforeTheNextPass) {
  const std::string endless = "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string head;
  } rows[] = {
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /in\r\n" + endless},
      {"401", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n" + endless},
  };
  for (const auto& row : rows) {
    test::ScriptedServer server;
    server.OnConnection(0).ExpectUntil("\r\n\r\n").HandOff(Endless(row.head, true)).Close();
    server.OnConnection(1)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin")
        .Close();
    THTTP client;
    test::PrepareClient(client);
    client.HandleRedirects = true;
    client.HTTPOptions.Include(hoInProcessAuth);
    client.OnAuthorization = [](TCustomHTTP*, TAuthentication* auth, bool& handled) {
      auth->SetCredentialUser("u");
      handled = true;
    };
    EXPECT_EQ(client.GetAsText(Url(server)), "in") << row.name;
    EXPECT_EQ(server.ConnectionCount(), 2u) << row.name;
  }
}

// A redirect between http and https on the same host and port changes the connection: TLS
// never starts on a connection that carried plain HTTP (whose unread bytes would then pass
// for the origin's), and plain HTTP never goes out on one that carried TLS.
class SchemeChangeRedirect : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_.SSLOptions()->RootCertFile = test::FaultCa().CaCert();
    client_.SetIOHandler(&tls_);
    test::PrepareClient(client_);
    client_.HandleRedirects = true;
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

  std::string At(const char* scheme, const char* path) {
    return std::string(scheme) + "://localhost:" + std::to_string(server_.Port()) + path;
  }
  std::string RedirectTo(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  }

  test::TlsOrigin origin_;
  test::ScriptedServer server_;
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

TEST_F(SchemeChangeRedirect, HttpToHttpsOpensANewConnection) {
  // The plain connection stays open after its redirect, as a kept connection would.
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(RedirectTo(At("https", "/secure")))
      .StayOpen();
  server_.OnConnection(1)
      .HandOff(origin_.Serve(
          test::TlsOrigin::Answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure")))
      .Close();
  EXPECT_EQ(client_.GetAsText(At("http", "/start")), "secure");
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  ASSERT_TRUE(server_.WaitClientClosed(0));
  EXPECT_EQ(server_.Received(0).find("\x16\x03"), std::string::npos) << "no ClientHello there";
}

TEST_F(SchemeChangeRedirect, HttpsToHttpOpensANewConnection) {
  test::TlsOrigin::Session session = test::TlsOrigin::Answer(RedirectTo(At("http", "/plain")));
  server_.OnConnection(0).HandOff(origin_.Serve(session)).StayOpen();
  server_.OnConnection(1)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain")
      .Close();
  EXPECT_EQ(client_.GetAsText(At("https", "/start")), "plain");
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

}  // namespace
}  // namespace proxytest
