#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "http/http_client.h"
#include "tests/faults/fault_table.h"
#include "tests/support/raw_socket.h"
#include "tests/support/test_ca.h"
#include "tls/openssl_binding.h"
#include "tls/ssl_io_handler.h"

// A TLS origin for the scripted server's HandOff step: on the accepted socket it runs the
// server handshake, reads request heads and answers each with a reply, then ends the session
// with close_notify or without it (a peer that just drops the connection).
namespace proxytest::test {

// Made once per test program: generating keys is the slow part.
inline const TestCa& FaultCa() {
  static TestCa ca;
  return ca;
}

class TlsOrigin {
 public:
  TlsOrigin() {
    if (!LoadTlsLibraries()) {
      ADD_FAILURE() << "cannot load the TLS libraries";
      return;
    }
    context_ = Tls().SSL_CTX_new(Tls().TLS_server_method());
    if (Tls().SSL_CTX_use_certificate_file(context_, FaultCa().ServerCert().c_str(),
                                           SSL_FILETYPE_PEM) != 1 ||
        Tls().SSL_CTX_use_PrivateKey_file(context_, FaultCa().ServerKey().c_str(),
                                          SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "the test certificate does not load";
    }
  }
  ~TlsOrigin() {
    if (context_ != nullptr) Tls().SSL_CTX_free(context_);
  }
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  struct Session {
    int requests = 1;           // request heads to answer, each with the reply
    std::string reply;          // sent inside TLS after each request head
    bool closeNotify = true;    // end with close_notify, or just stop
    std::string rawAfterReply;  // bytes written to the socket itself after the replies
    int dripMs = 0;             // above 0: the reply one byte per record, pausing so long
    std::size_t bodyBytes = 0;  // a request body of so many bytes read after each head...
    int bodyPauseMs = 0;        // ...after a pause of so long; the reply only when it all came
  };

  // One request answered with reply.
  static Session Answer(std::string reply, bool closeNotify = true, std::string raw = {}) {
    Session session;
    session.reply = std::move(reply);
    session.closeNotify = closeNotify;
    session.rawAfterReply = std::move(raw);
    return session;
  }

  // The HandOff step serving one session.
  std::function<void(int)> Serve(Session session) const {
    return [this, session](int fd) {
      SSL* ssl = Tls().SSL_new(context_);
      Tls().SSL_set_fd(ssl, fd);
      if (Tls().SSL_accept(ssl) == 1) {
        for (int i = 0; i < session.requests && ReadHead(ssl); ++i) {
          if (session.bodyBytes > 0 && !ReadBody(ssl, session.bodyBytes, session.bodyPauseMs)) {
            break;
          }
          if (session.dripMs > 0) {
            Drip(ssl, session.reply, session.dripMs);
          } else {
            Tls().SSL_write(ssl, session.reply.data(), static_cast<int>(session.reply.size()));
          }
        }
        if (!session.rawAfterReply.empty()) {
          (void)SendSome(fd, session.rawAfterReply.data(), session.rawAfterReply.size());
        }
        if (session.closeNotify) Tls().SSL_shutdown(ssl);
      }
      Tls().SSL_free(ssl);
    };
  }

  // The HandOff step of a proxy reached over TLS: it answers CONNECT in its session, then
  // serves the origin's session inside it (the origin's records travel in the proxy's).
  // inner.rawAfterReply goes inside the proxy's session (bytes of the origin's session),
  // proxyRaw to the socket itself after them (bytes of the proxy's session).
  std::function<void(int)> ServeTunnelled(Session inner, std::string proxyRaw = {}) const {
    return [this, inner, proxyRaw](int fd) {
      SSL* outer = Tls().SSL_new(context_);
      Tls().SSL_set_fd(outer, fd);
      if (Tls().SSL_accept(outer) == 1 && ReadHead(outer)) {
        const std::string yes = "HTTP/1.1 200 Connection established\r\n\r\n";
        Tls().SSL_write(outer, yes.data(), static_cast<int>(yes.size()));
        ServeInside(outer, inner);
        if (!proxyRaw.empty()) (void)SendSome(fd, proxyRaw.data(), proxyRaw.size());
      }
      Tls().SSL_free(outer);
    };
  }

 private:
  // One byte per record until the client goes away.
  static void Drip(SSL* ssl, const std::string& bytes, int pauseMs) {
    for (char c : bytes) {
      if (Tls().SSL_write(ssl, &c, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  }

  // The origin's session on memory buffers, its records read from and written to outer.
  void ServeInside(SSL* outer, const Session& session) const {
    SSL* ssl = Tls().SSL_new(context_);
    BIO* in = Tls().BIO_new(Tls().BIO_s_mem());
    BIO* out = Tls().BIO_new(Tls().BIO_s_mem());
    Tls().SSL_set_bio(ssl, in, out);
    const auto flush = [&] {
      char records[17 * 1024];
      int taken = 0;
      while ((taken = Tls().BIO_read(out, records, sizeof records)) > 0) {
        Tls().SSL_write(outer, records, taken);
      }
    };
    // After a call of the origin's session: what it wrote goes out, and what it waits for
    // comes in; false when it failed or the client went away.
    const auto pump = [&](int result) {
      flush();
      if (result > 0) return true;
      if (Tls().SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) return false;
      char records[17 * 1024];
      const int received = Tls().SSL_read(outer, records, sizeof records);
      return received > 0 && Tls().BIO_write(in, records, received) == received;
    };
    int accepted = 0;
    while ((accepted = Tls().SSL_accept(ssl)) != 1 && pump(accepted)) {
    }
    if (accepted == 1) {
      flush();
      for (int i = 0; i < session.requests; ++i) {
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
          char c = 0;
          const int read = Tls().SSL_read(ssl, &c, 1);
          if (read == 1) {
            head += c;
          } else if (!pump(read)) {
            break;
          }
        }
        Tls().SSL_write(ssl, session.reply.data(), static_cast<int>(session.reply.size()));
        flush();
      }
      if (!session.rawAfterReply.empty()) {
        Tls().SSL_write(outer, session.rawAfterReply.data(),
                        static_cast<int>(session.rawAfterReply.size()));
      }
    }
    Tls().SSL_free(ssl);
  }

  // Reads up to the empty line that ends a request head; false when the client went away.
  static bool ReadHead(SSL* ssl) {
    std::string head;
    char c = 0;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (Tls().SSL_read(ssl, &c, 1) != 1) return false;
      head += c;
    }
    return true;
  }

  static bool ReadBody(SSL* ssl, std::size_t bytes, int pauseMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    char buffer[16 * 1024];
    while (bytes > 0) {
      const int read =
          Tls().SSL_read(ssl, buffer, static_cast<int>(std::min(bytes, sizeof buffer)));
      if (read <= 0) return false;
      bytes -= static_cast<std::size_t>(read);
    }
    return true;
  }

  SSL_CTX* context_ = nullptr;
};

// A client that reaches https targets through a scripted proxy on loopback, trusting the
// fault authority; the proxy's port is set per row.
class TunnelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_.SSLOptions()->RootCertFile = FaultCa().CaCert();
    client_.SetIOHandler(&tls_);
    PrepareClient(client_);
    client_.ProxyParams().SetProxyServer("127.0.0.1");
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

 public:
  TlsOrigin origin_;
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

}  // namespace proxytest::test
