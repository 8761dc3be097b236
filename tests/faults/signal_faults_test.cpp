#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "platform/stream.h"
#include "tcp/tcp_errors.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/periodic_timer.h"
#include "tests/support/scripted_server.h"
#include "tls/openssl_binding.h"
#include "tls/ssl_io_handler.h"

// A host program that runs a periodic timer whose handler is installed without SA_RESTART (as
// GUI toolkits do): every blocking call of the client can come back with EINTR, and none of
// them may turn that into a failure or into a wait longer than its limit.
namespace proxytest {
namespace {

// A TLS origin that takes its time at every step, so that the client blocks (and is
// interrupted) in the handshake, in its writes of a large body and in its reads of a large
// reply.
std::function<void(int)> SlowOrigin(SSL_CTX* context, std::size_t body_size,
                                    std::size_t reply_size) {
  return [=](int fd) {
    SSL* ssl = Tls().SSL_new(context);
    Tls().SSL_set_fd(ssl, fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (Tls().SSL_accept(ssl) == 1) {
      std::string head;
      char c = 0;
      while (head.find("\r\n\r\n") == std::string::npos && Tls().SSL_read(ssl, &c, 1) == 1)
        head += c;
      // The client fills the socket buffers with the body and blocks in its write meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::string chunk(16384, '\0');
      std::size_t read = 0;
      while (read < body_size) {
        const int n = Tls().SSL_read(ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply_size) +
                                "\r\n\r\n" + std::string(reply_size, 'r');
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const std::size_t piece = std::min<std::size_t>(reply.size() - sent, 4096);
        const int n = Tls().SSL_write(ssl, reply.data() + sent, static_cast<int>(piece));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      Tls().SSL_shutdown(ssl);
    }
    Tls().SSL_free(ssl);
  };
}

TEST(SignalFaults, TlsRequestUnderAPeriodicTimer) {
  constexpr std::size_t kBodySize = 4 << 20;
  constexpr std::size_t kReplySize = 2 << 20;
  test::TlsOrigin origin;  // loads the libraries
  SSL_CTX* context = Tls().SSL_CTX_new(Tls().TLS_server_method());
  ASSERT_EQ(Tls().SSL_CTX_use_certificate_file(context, test::FaultCa().ServerCert().c_str(),
                                               SSL_FILETYPE_PEM),
            1);
  ASSERT_EQ(Tls().SSL_CTX_use_PrivateKey_file(context, test::FaultCa().ServerKey().c_str(),
                                              SSL_FILETYPE_PEM),
            1);

  test::PeriodicTimer timer;
  timer.BlockForNewThreads();
  auto server = std::make_unique<test::ScriptedServer>();
  server->OnConnection(0).HandOff(SlowOrigin(context, kBodySize, kReplySize)).Close();

  TSSLIOHandlerSocket tls;
  tls.SSLOptions()->RootCertFile = test::FaultCa().CaCert();
  THTTP client;
  client.SetIOHandler(&tls);
  test::PrepareClient(client);
  client.ReadTimeout = 5000;
  client.HTTPOptions.Include(hoKeepOrigProtocol);

  platform::TStringStream body(std::string(kBodySize, 'b'));
  platform::TStringStream reply;
  timer.Start();
  EXPECT_NO_THROW(client.PostStream("https://localhost:" + std::to_string(server->Port()) + "/x",
                                    &body, &reply));
  timer.Stop();
  EXPECT_EQ(reply.DataString().size(), kReplySize);
  // The timer did interrupt the request (many times: each tick is 0.5 ms of a request that
  // waits some 90 ms for the origin alone).
  EXPECT_GT(test::PeriodicTimer::Ticks(), 50);
  client.SetIOHandler(nullptr);
  server.reset();
  Tls().SSL_CTX_free(context);
}

// A wait for a reply that never comes ends after the read time-out, not later: the time an
// interrupted wait has already spent counts against the limit.
TEST(SignalFaults, InterruptedWaitKeepsItsLimit) {
  test::PeriodicTimer timer;
  timer.BlockForNewThreads();
  test::ScriptedServer server;
  server.OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
  THTTP client;
  test::PrepareClient(client);
  timer.Start();
  // A limit restarted at every tick would outlast the server, which gives up and closes.
  EXPECT_THROW(client.GetAsText("http://127.0.0.1:" + std::to_string(server.Port()) + "/x"),
               EReadTimeout);
  timer.Stop();
  EXPECT_GT(test::PeriodicTimer::Ticks(), 50);
}

}  // namespace
}  // namespace proxytest
