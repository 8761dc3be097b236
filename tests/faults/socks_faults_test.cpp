#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client.h"
#include "platform/stream.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "tests/faults/fault_table.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"

// Servers that answer a SOCKS handshake with something else (an HTTP proxy or web server set
// up as the SOCKS server, a server of another SOCKS version): the request fails with an error
// that says so, and nothing the server sent is taken for the origin's reply.
namespace proxytest {
namespace {

using namespace std::string_literals;

struct Row {
  const char* name;
  TSocksVersion version;
  std::string answer;  // the "SOCKS server"'s bytes after the client's first request
  test::TOutcome outcome;
};

const std::string kHttpAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno"s;

void RunTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const int descriptors = test::OpenDescriptors();
    {
      test::ScriptedServer server;
      test::PlayFault(server.OnConnection(0).ExpectBytes(3), row.answer, test::TFault::kNone);
      TIOHandlerSocket io;
      TSocksInfo& socks = *io.SocksInfo();
      socks.Version = row.version;
      socks.Host = "127.0.0.1";
      socks.Port = server.Port();
      THTTP client;
      test::PrepareClient(client);
      client.SetIOHandler(&io);
      test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                            client.GetToStream("http://127.0.0.1:80/x", &sink);
                          }),
                          row.outcome, row.name);
      EXPECT_FALSE(client.IsConnected()) << row.name;
      client.SetIOHandler(nullptr);
    }
    EXPECT_EQ(test::OpenDescriptors(), descriptors) << row.name;
  }
}

TEST(SocksFaults, AnswersThatAreNotSocks) {
  RunTable({
      {"HTTP answer to SOCKS 4", svSocks4, kHttpAnswer,
       PROXYTEST_FAILS(ESocksReplyVersionError,
                       "The server's reply is not SOCKS 4 (version byte 72 'H', expected 0).")},
      {"HTTP answer to SOCKS 5", svSocks5, kHttpAnswer,
       PROXYTEST_FAILS(ESocksReplyVersionError,
                       "The server's reply is not SOCKS 5 (version byte 72 'H', expected 5).")},
      {"SOCKS 4 answer to SOCKS 5", svSocks5, test::Bytes({0x00, 0x5B, 0, 0, 0, 0, 0, 0}),
       PROXYTEST_FAILS(ESocksReplyVersionError,
                       "The server's reply is not SOCKS 5 (version byte 0, expected 5).")},
      {"SOCKS 5 answer to SOCKS 4", svSocks4A,
       test::Bytes({0x05, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x01, 0x04, 0x38}),
       PROXYTEST_FAILS(ESocksReplyVersionError,
                       "The server's reply is not SOCKS 4 (version byte 5, expected 0).")},
  });
}

}  // namespace
}  // namespace proxytest
