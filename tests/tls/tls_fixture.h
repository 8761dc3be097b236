#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time_limits.h"
#include "stack/stack.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tls/openssl_binding.h"
#include "tls/ssl_io_handler.h"

// Shared pieces of the TLS tests: one test authority per test program, `openssl s_server` on a
// free loopback port, and a client handler trusting the authority.
namespace proxytest::test {

inline const std::string kOpenssl = "/usr/bin/openssl";

// Made once per test program: generating keys is the slow part.
inline const TestCa& Ca() {
  static TestCa ca;
  return ca;
}

// A second authority the client does not trust.
inline const TestCa& OtherCa() {
  static TestCa ca;
  return ca;
}

// `openssl s_server` in reverse-echo mode: each line received comes back reversed, so data
// passes both ways. Stopped by its process id on destruction.
class OpensslServer {
 public:
  OpensslServer(const std::string& cert_file, const std::string& key_file,
                const std::vector<std::string>& extra = {}) {
    RequireProgram(kOpenssl);
    const std::string log = dir_.File("s_server.log");
    port_ = StartOnFreePort(
        process_, "openssl s_server", [log] { return ReadFile(log); },
        [&](int port) {
          std::vector<std::string> argv = {
              kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
              "-cert",  cert_file,  "-key",    key_file,
              "-rev",   "-quiet"};
          argv.insert(argv.end(), extra.begin(), extra.end());
          process_.Start(argv, log);
        });
  }
  int Port() const { return port_; }
  // Ends the server at once: its socket closes without a TLS close alert.
  void Kill() { process_.Stop(); }

 private:
  TempDir dir_{"proxytest-s_server"};
  ChildProcess process_;
  int port_ = 0;
};

// A client handler that trusts the test authority (and nothing else of the system's bundle is
// needed: the test servers are all signed by it).
inline std::unique_ptr<TSSLIOHandlerSocket> TrustingHandler(const TestCa& ca = Ca()) {
  auto handler = std::make_unique<TSSLIOHandlerSocket>();
  handler->SSLOptions()->RootCertFile = ca.CaCert();
  return handler;
}

// A handshake with a server that never answers would block the test for good: every test
// socket gives up a read after this long.
constexpr int kSocketReadTimeoutMs = 5000;

inline void LimitReads(TSSLIOHandlerSocket* handler) {
  ASSERT_EQ(
      SharedStack()->SockSetReceiveTimeout(handler->Endpoint()->OsSocket, kSocketReadTimeoutMs), 0);
}

inline void Connect(TSSLIOHandlerSocket& handler, const std::string& host, int port) {
  if (!handler.OnBeforeTlsStart) handler.OnBeforeTlsStart = LimitReads;
  handler.PrepareTransport();
  handler.ConnectTransport(host, port, "", 0, 0, 0, DefaultTimeLimit);
}

inline void SendText(TIOHandler& handler, const std::string& text) {
  ASSERT_EQ(handler.SendBytes(text.data(), static_cast<int32_t>(text.size())),
            static_cast<int32_t>(text.size()));
}

// Reads until the text ends with the delimiter, the peer closes, or a read fails.
inline std::string ReceiveUntil(TIOHandler& handler, const std::string& delimiter) {
  std::string received;
  char buffer[4096];
  while (received.size() < delimiter.size() ||
         received.compare(received.size() - delimiter.size(), delimiter.size(), delimiter) != 0) {
    if (!handler.WaitReadable(5000)) break;
    const int32_t n = handler.ReceiveBytes(buffer, sizeof(buffer));
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// Restores the real libraries after a test that pointed the binding elsewhere, so that the
// next context starts them afresh.
class LibraryNamesGuard {
 public:
  LibraryNamesGuard() : crypto_(CryptoLibraryName), ssl_(SslLibraryName) { Reset(); }
  ~LibraryNamesGuard() {
    CryptoLibraryName = crypto_;
    SslLibraryName = ssl_;
    Reset();
  }
  LibraryNamesGuard(const LibraryNamesGuard&) = delete;
  LibraryNamesGuard& operator=(const LibraryNamesGuard&) = delete;

  // The names the test began with: the platform's own OpenSSL libraries.
  const std::string& CryptoName() const { return crypto_; }
  const std::string& SslName() const { return ssl_; }

 private:
  static void Reset() {
    StopTlsLibrary();
    TlsContextCount = 0;
  }
  std::string crypto_, ssl_;
};

inline constexpr const char* kConnectError = "Error connecting with SSL.";

// A refused handshake carries its reason, keeps the fixed start and says why after it.
inline ::testing::AssertionResult RefusedBecause(const std::optional<EOSSLConnectError>& refusal,
                                                 TTlsRefusalReason reason,
                                                 const std::string& text) {
  if (!refusal) return ::testing::AssertionFailure() << "connected";
  const std::string message = refusal->what();
  if (refusal->Reason != reason || message.rfind(kConnectError, 0) != 0 ||
      message != kConnectError + std::string(" ") + refusal->Detail ||
      message.find(text) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "\"" << message << "\" (reason " << refusal->Reason << ") is not \"" << kConnectError
           << " ...\" with \"" << text << "\" (reason " << reason << ")";
  }
  return ::testing::AssertionSuccess();
}

// The refusal a connect ended with; none when it connected. Other failures pass.
inline std::optional<EOSSLConnectError> Refusal(TSSLIOHandlerSocket& handler,
                                                const std::string& host, int port) {
  try {
    Connect(handler, host, port);
  } catch (const EOSSLConnectError& refused) {
    return refused;
  }
  return std::nullopt;
}

// Sends a line and expects it back reversed (the server's echo).
inline void ExpectEcho(TSSLIOHandlerSocket& handler, const std::string& line) {
  SendText(handler, line + "\n");
  EXPECT_EQ(ReceiveUntil(handler, "\n"), std::string(line.rbegin(), line.rend()) + "\n");
}

}  // namespace proxytest::test
