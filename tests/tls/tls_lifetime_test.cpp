#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/tls/tls_fixture.h"
#include "tls/context_cache.h"
#include "tls/server_io_handler.h"
#include "tls/ssl_io_handler.h"
#include "tls/trust_store_cache.h"

namespace proxytest {
namespace {

using test::Ca;
using test::Connect;
using test::ReceiveUntil;
using test::SendText;
using test::TrustingHandler;

// OpenSSL's own count of the contexts and sessions it creates and frees, through ex-data
// callbacks that it runs for every object of a class.
struct OpenSslObjectCounts {
  std::atomic<int> contexts_made{0}, contexts_freed{0}, sessions_made{0}, sessions_freed{0};
};
OpenSslObjectCounts counts;
constexpr long kContextClass = 0;
constexpr long kSessionClass = 1;

void CountNew(void*, void*, CRYPTO_EX_DATA*, int, long kind, void*) {
  ++(kind == kContextClass ? counts.contexts_made : counts.sessions_made);
}
void CountFree(void*, void*, CRYPTO_EX_DATA*, int, long kind, void*) {
  ++(kind == kContextClass ? counts.contexts_freed : counts.sessions_freed);
}

void WatchOpenSslObjects() {
  static bool watching = false;
  if (watching) return;
  TSSLContext starts_the_library;
  auto* new_index = reinterpret_cast<decltype(&::CRYPTO_get_ex_new_index)>(
      dlsym(CryptoLibraryHandle(), "CRYPTO_get_ex_new_index"));
  ASSERT_NE(new_index, nullptr);
  ASSERT_GE(
      new_index(CRYPTO_EX_INDEX_SSL_CTX, kContextClass, nullptr, CountNew, nullptr, CountFree), 0);
  ASSERT_GE(new_index(CRYPTO_EX_INDEX_SSL, kSessionClass, nullptr, CountNew, nullptr, CountFree),
            0);
  watching = true;
}

TEST(TlsLifetime, HundredsOfConnectsLeaveNoContextOrSessionBehind) {
  constexpr int kConnects = 300;
  test::NginxServer nginx;
  nginx.AddBody("/hello", "Hello over TLS");
  nginx.EnableTls(Ca().ServerCert(), Ca().ServerKey());
  nginx.Start();
  WatchOpenSslObjects();
  ReleaseCachedContexts();
  const int contexts_before = counts.contexts_made;
  const int contexts_freed_before = counts.contexts_freed;
  const int sessions_before = counts.sessions_made;

  auto handler = TrustingHandler();
  for (int i = 0; i < kConnects; ++i) {
    Connect(*handler, "localhost", nginx.TlsPort());
    if (i == 0) {
      SendText(*handler, "GET /hello HTTP/1.0\r\nHost: localhost\r\n\r\n");
      const std::string reply = ReceiveUntil(*handler, "Hello over TLS");
      EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    }
    handler->CloseTransport();
  }
  // A failed handshake is freed by the same close, and the handler's end frees an open one.
  for (int i = 0; i < 3; ++i) {
    handler->SSLOptions()->CipherList = "NO-SUCH-CIPHER";
    EXPECT_THROW(Connect(*handler, "localhost", nginx.TlsPort()), EOSSLSettingCipherError);
    handler->CloseTransport();
  }
  handler->SSLOptions()->CipherList.clear();
  Connect(*handler, "localhost", nginx.TlsPort());
  handler.reset();

  EXPECT_EQ(TSSLContext::LiveCount(), 0);
  EXPECT_EQ(TSSLSocket::LiveCount(), 0);
  // One kept context served every connect with the same settings; the refused cipher lists
  // built theirs and freed them.
  EXPECT_LE(counts.contexts_made - contexts_before, 4);
  EXPECT_GE(counts.sessions_made - sessions_before, kConnects);
  EXPECT_EQ(CachedContextCount(), 1);
  ReleaseCachedContexts();
  EXPECT_EQ(counts.contexts_made - contexts_before, counts.contexts_freed - contexts_freed_before);
  EXPECT_EQ(counts.sessions_made, counts.sessions_freed);
  // One store served every connect.
  EXPECT_LE(SharedTrustStoreCount(), 2);
}

// A listening socket on a free loopback port, closed with the test.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int Fd() const { return fd_; }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(TlsServerSide, AcceptedConnectionRunsTheServerHandshakeAndSharesTheServersContext) {
  Listener listener;
  std::vector<std::string> server_messages;  // outlives the server and its connections
  TServerIOHandlerSSL server;
  server.SSLOptions()->CertFile = Ca().ServerCert();
  server.SSLOptions()->KeyFile = Ca().ServerKey();
  server.OnStatusInfo = [&](const std::string& message) { server_messages.push_back(message); };

  std::string client_received;
  std::string client_failure;
  std::jthread client([&] {
    try {
      auto handler = TrustingHandler();
      Connect(*handler, "localhost", listener.Port());
      SendText(*handler, "ping\n");
      client_received = ReceiveUntil(*handler, "\n");
    } catch (const std::exception& e) {
      client_failure = e.what();
    }
  });

  std::unique_ptr<TIOHandler> accepted = server.AcceptClient(listener.Fd());
  ASSERT_NE(accepted, nullptr);
  auto* tls = dynamic_cast<TSSLIOHandlerSocket*>(accepted.get());
  ASSERT_NE(tls, nullptr);
  EXPECT_TRUE(tls->ServerSide);
  EXPECT_EQ(tls->TlsContext(), server.TlsContext());
  EXPECT_EQ(tls->SSLOptions(), server.SSLOptions());
  EXPECT_EQ(server.TlsContext()->Mode, sslmServer);
  tls->AfterServerAccept();
  EXPECT_EQ(ReceiveUntil(*tls, "\n"), "ping\n");
  SendText(*tls, "pong\n");
  client.join();
  EXPECT_EQ(client_failure, "");
  EXPECT_EQ(client_received, "pong\n");
  ASSERT_FALSE(server_messages.empty());
  EXPECT_EQ(server_messages.back().rfind("Cipher: name = ", 0), 0u);

  // Closing an accepted connection leaves the server's context in place.
  tls->CloseTransport();
  accepted.reset();
  ASSERT_NE(server.TlsContext(), nullptr);
  EXPECT_NE(server.TlsContext()->CtxHandle, nullptr);
}

TEST(TlsServerSide, FailedServerHandshakeClosesAndRaises) {
  Listener listener;
  TServerIOHandlerSSL server;
  server.SSLOptions()->CertFile = Ca().ServerCert();
  server.SSLOptions()->KeyFile = Ca().ServerKey();
  std::jthread client([&] {
    test::LoopbackClient plain(listener.Port());
    plain.Send("this is not a TLS client hello\r\n\r\n");
    plain.ReadUntilClose();
  });
  std::unique_ptr<TIOHandler> accepted = server.AcceptClient(listener.Fd());
  ASSERT_NE(accepted, nullptr);
  try {
    accepted->AfterServerAccept();
    ADD_FAILURE() << "handshake accepted plain text";
  } catch (const EOSSLAcceptError& e) {
    EXPECT_STREQ(e.what(), "Error accepting connection with SSL.");
  }
  EXPECT_FALSE(accepted->IsTransportOpen());
  client.join();
}

TEST(TlsServerSide, NoConnectionGivesNoHandler) {
  TServerIOHandlerSSL server;
  server.SSLOptions()->CertFile = Ca().ServerCert();
  server.SSLOptions()->KeyFile = Ca().ServerKey();
  const int not_a_socket = open("/dev/null", O_RDONLY);
  EXPECT_EQ(server.AcceptClient(not_a_socket), nullptr);
  close(not_a_socket);
  TServerIOHandler plain_server;
  EXPECT_EQ(plain_server.AcceptClient(not_a_socket), nullptr);
}

}  // namespace
}  // namespace proxytest
