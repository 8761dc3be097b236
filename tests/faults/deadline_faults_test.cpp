#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_client.h"
#include "platform/connection_errors.h"
#include "platform/stream.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/child_process.h"
#include "tests/support/raw_socket.h"
#include "tests/support/scripted_server.h"
#include "tls/ssl_io_handler.h"

// Peers that go silent somewhere between the connect and the reply: in a SOCKS handshake, after
// the proxy's yes to CONNECT, inside the TLS handshake, or by never reading a request body.
// Each call ends within the client's limit plus a little slack, names the step that waited and
// the peer, leaves no descriptor behind, and the next call on the same client works.
namespace proxytest {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond the limit: the scheduler of a loaded machine, the close of the connection.
constexpr int kSlackMs = 1500;
const std::string kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// Larger than what the kernel buffers of a loopback connection hold for a peer that never
// reads, so the sender must wait.
constexpr std::size_t kLargeBody = 48u << 20;

// A port that completes TCP connects (in the listen backlog) but never accepts or reads.
class UnreadPort {
 public:
  UnreadPort() {
    fd_ = test::OpenStreamSocket(false, false);
    if (fd_ == test::kNoSocket || !test::BindLoopback(fd_, false, 0) || !test::ListenOn(fd_) ||
        (port_ = test::LocalPort(fd_)) == 0) {
      throw test::FixtureError("cannot listen on a loopback port");
    }
  }
  ~UnreadPort() {
    if (fd_ != test::kNoSocket) test::CloseSocket(fd_);
  }
  UnreadPort(const UnreadPort&) = delete;
  UnreadPort& operator=(const UnreadPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Row {
  const char* name;
  // Scripts the silent peer and points the client at it; returns the call to make.
  std::function<std::function<void(THTTP&)>(test::ScriptedServer&, THTTP&, TSSLIOHandlerSocket&)>
      arrange;
  std::string failure;  // the start of the message (it ends in a free port)
  bool write = false;   // a write time-out rather than a read time-out
};

class DeadlineFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_.SSLOptions()->RootCertFile = test::FaultCa().CaCert();
    client_.SetIOHandler(&tls_);
    test::PrepareClient(client_);
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

  void RunRow(const Row& row) {
    SCOPED_TRACE(row.name);
    const int descriptors = test::OpenDescriptors();
    {
      test::ScriptedServer server;
      const std::function<void(THTTP&)> call = row.arrange(server, client_, tls_);
      const Clock::time_point start = Clock::now();
      try {
        call(client_);
        ADD_FAILURE() << "the call succeeded";
      } catch (const EReadTimeout& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with(row.failure)) << error.what();
        EXPECT_EQ(dynamic_cast<const EWriteTimeout*>(&error) != nullptr, row.write) << error.what();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "failed with \"" << error.what() << "\"";
      }
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      EXPECT_LT(elapsed, test::kRowReadTimeoutMs + kSlackMs);
      client_.CloseConnection();
    }
    EXPECT_EQ(test::OpenDescriptors(), descriptors) << "a descriptor was left behind";

    // The same client, plain and direct, right after.
    tls_.SocksInfo()->Version = svNoSocks;
    client_.ProxyParams().SetProxyServer("");
    client_.ProxyParams().ProxyOverTls = false;
    test::ScriptedServer next;
    next.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kOkReply).Close();
    EXPECT_EQ(client_.GetAsText("http://127.0.0.1:" + std::to_string(next.Port()) + "/next"), "ok");
    client_.CloseConnection();
  }

  test::TlsOrigin origin_;  // plays a proxy reached over TLS
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

std::string Url(int port, const std::string& scheme = "http") {
  return scheme + "://127.0.0.1:" + std::to_string(port) + "/x";
}

// Through the scripted server as SOCKS server, to a target that is never reached.
std::function<void(THTTP&)> ViaSocks(test::ScriptedServer& server, TSSLIOHandlerSocket& tls,
                                     TSocksVersion version) {
  tls.SocksInfo()->Version = version;
  tls.SocksInfo()->Host = "127.0.0.1";
  tls.SocksInfo()->Port = server.Port();
  return [](THTTP& client) { client.GetAsText(Url(1)); };
}

TEST_F(DeadlineFaults, EveryWaitBetweenConnectAndReplyEndsInItsLimit) {
  const std::vector<Row> rows = {
      {"silent SOCKS 4 server",
       [](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0).ExpectBytes(9).StayOpen();
         return ViaSocks(server, tls, svSocks4);
       },
       "Read Timeout (SOCKS handshake with 127.0.0.1:"},
      {"silent SOCKS 5 server",
       [](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0).ExpectBytes(3).StayOpen();
         return ViaSocks(server, tls, svSocks5);
       },
       "Read Timeout (SOCKS handshake with 127.0.0.1:"},
      {"SOCKS 5 server that stops half-way through its reply",
       [](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket& tls) {
         // The method choice, then 5 of the 10 bytes of the connect reply.
         server.OnConnection(0)
             .ExpectBytes(3)
             .Send(std::string("\x05\x00", 2))
             .ExpectBytes(16)
             .Send(std::string("\x05\x00\x00\x01\x7f", 5))
             .StayOpen();
         return ViaSocks(server, tls, svSocks5);
       },
       "Read Timeout (SOCKS handshake with 127.0.0.1:"},
      {"CONNECT answered 200, then silence",
       [](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket&) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 Connection established\r\n\r\n")
             .StayOpen();
         client.ProxyParams().SetProxyServer("127.0.0.1");
         client.ProxyParams().SetProxyPort(server.Port());
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (TLS handshake with localhost:"},
      // The tunnel's own handshake, TLS inside the TLS to the proxy, has the same limit.
      {"TLS proxy whose origin never answers the tunnelled handshake",
       [this](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         // The proxy's session answers CONNECT and then carries nothing back.
         server.OnConnection(0)
             .HandOff(origin_.Serve(
                 test::TlsOrigin::Answer("HTTP/1.1 200 Connection established\r\n\r\n", false)))
             .StayOpen();
         tls.ProxyTlsOptions.RootCertFile = test::FaultCa().CaCert();
         client.ProxyParams().SetProxyServer("127.0.0.1");
         client.ProxyParams().SetProxyPort(server.Port());
         client.ProxyParams().ProxyOverTls = true;
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (TLS handshake with localhost:"},
      {"TLS proxy that cuts its next record short",
       [this](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         // After the answer, the first bytes of a record header of the proxy's session.
         server.OnConnection(0)
             .HandOff(origin_.Serve(
                 test::TlsOrigin::Answer("HTTP/1.1 200 Connection established\r\n\r\n", false,
                                         std::string("\x17\x03\x03", 3))))
             .StayOpen();
         tls.ProxyTlsOptions.RootCertFile = test::FaultCa().CaCert();
         client.ProxyParams().SetProxyServer("127.0.0.1");
         client.ProxyParams().SetProxyPort(server.Port());
         client.ProxyParams().ProxyOverTls = true;
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (TLS handshake with localhost:"},
      {"TLS server that never answers the ClientHello",
       [](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket&) {
         server.OnConnection(0).ExpectBytes(5).StayOpen();
         const std::string url = Url(server.Port(), "https");
         return [url](THTTP& c) { c.GetAsText(url); };
       },
       "Read Timeout (TLS handshake with 127.0.0.1:"},
      {"TLS server that stops mid-handshake",
       [](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket&) {
         // The head of a ServerHello record, and nothing of its 122 bytes.
         server.OnConnection(0)
             .ExpectBytes(5)
             .Send(std::string("\x16\x03\x03\x00\x7a\x02\x00", 7))
             .StayOpen();
         const std::string url = Url(server.Port(), "https");
         return [url](THTTP& c) { c.GetAsText(url); };
       },
       "Read Timeout (TLS handshake with 127.0.0.1:"},
  };
  for (const Row& row : rows)
    RunRow(row);
}

// Past the handshake, a peer that sends the first bytes of a TLS record and no more makes the
// socket readable while the record never completes: the read waits for the rest within the
// read limit, on every way TLS is carried.
TEST_F(DeadlineFaults, TlsRecordCutShortMidBodyEndsInTheReadLimit) {
  // Two bytes of a ten-byte body, then the head of the next record.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok";
  const std::string cut(std::string("\x17\x03\x03", 3));
  const auto via_proxy = [](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls,
                            bool over_tls) {
    tls.ProxyTlsOptions.RootCertFile = test::FaultCa().CaCert();
    client.ProxyParams().SetProxyServer("127.0.0.1");
    client.ProxyParams().SetProxyPort(server.Port());
    client.ProxyParams().ProxyOverTls = over_tls;
  };
  const std::vector<Row> rows = {
      {"TLS origin",
       [&](test::ScriptedServer& server, THTTP&, TSSLIOHandlerSocket&) {
         server.OnConnection(0)
             .HandOff(origin_.Serve(test::TlsOrigin::Answer(reply, false, cut)))
             .StayOpen();
         const std::string url = Url(server.Port(), "https");
         return [url](THTTP& c) { c.GetAsText(url); };
       },
       "Read Timeout (reply body from 127.0.0.1:"},
      {"TLS origin behind a proxy's CONNECT",
       [&](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 Connection established\r\n\r\n")
             .HandOff(origin_.Serve(test::TlsOrigin::Answer(reply, false, cut)))
             .StayOpen();
         via_proxy(server, client, tls, false);
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (reply body from localhost:"},
      {"TLS proxy answering a plain request",
       [&](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0)
             .HandOff(origin_.Serve(test::TlsOrigin::Answer(reply, false, cut)))
             .StayOpen();
         via_proxy(server, client, tls, true);
         return [](THTTP& c) { c.GetAsText("http://localhost/x"); };
       },
       "Read Timeout (reply body from 127.0.0.1:"},
      {"origin inside a TLS proxy, cutting its own record",
       [&](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0)
             .HandOff(origin_.ServeTunnelled(test::TlsOrigin::Answer(reply, false, cut)))
             .StayOpen();
         via_proxy(server, client, tls, true);
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (reply body from localhost:"},
      {"TLS proxy cutting a record of its own inside the tunnel",
       [&](test::ScriptedServer& server, THTTP& client, TSSLIOHandlerSocket& tls) {
         server.OnConnection(0)
             .HandOff(origin_.ServeTunnelled(test::TlsOrigin::Answer(reply, false), cut))
             .StayOpen();
         via_proxy(server, client, tls, true);
         return [](THTTP& c) { c.GetAsText("https://localhost/x"); };
       },
       "Read Timeout (reply body from localhost:"},
  };
  for (const Row& row : rows)
    RunRow(row);
}

TEST_F(DeadlineFaults, OriginThatNeverReadsALargePost) {
  UnreadPort unread;
  RunRow({"origin that never reads a large POST",
          [&unread](test::ScriptedServer&, THTTP&, TSSLIOHandlerSocket&) {
            const std::string url = Url(unread.Port());
            return [url](THTTP& c) {
              platform::TStringStream body(std::string(kLargeBody, 'x'));
              platform::TStringStream reply;
              c.PostStream(url, &body, &reply);
            };
          },
          "Write Timeout (request to 127.0.0.1:", true});
}

// With no limit, a step waits as long as the peer takes; a limit only bounds it.
TEST_F(DeadlineFaults, SlowButWithinTheLimitIsNoFailure) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectBytes(3)
      .Pause(100)
      .Send(std::string("\x05\x00", 2))
      .ExpectBytes(16)
      .Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10))
      .ExpectUntil("\r\n\r\n")
      .Send(kOkReply)
      .Close();
  ViaSocks(server, tls_, svSocks5);
  EXPECT_EQ(client_.GetAsText(Url(1)), "ok");
  client_.CloseConnection();
  tls_.SocksInfo()->Version = svNoSocks;
}

// A TLS read with a limit leaves the socket non-blocking for the next one; a write after it
// still waits for a peer that takes its time to read, rather than failing when the kernel's
// buffers are full.
TEST_F(DeadlineFaults, ALargeTlsPostToASlowReaderWaitsForIt) {
  test::ScriptedServer server;
  test::TlsOrigin::Session session = test::TlsOrigin::Answer(kOkReply);
  session.bodyBytes = kLargeBody;
  session.bodyPauseMs = 300;
  server.OnConnection(0).HandOff(origin_.Serve(session)).Close();
  platform::TStringStream body(std::string(kLargeBody, 'x'));
  platform::TStringStream reply;
  client_.PostStream(Url(server.Port(), "https"), &body, &reply);
  EXPECT_EQ(reply.DataString(), "ok");
  client_.CloseConnection();
}

}  // namespace
}  // namespace proxytest
