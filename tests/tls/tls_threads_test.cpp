// TLS from many threads at once, as the batch's workers use it. scripts/thread_sanitize_tests
// runs these under ThreadSanitizer, which reports any unprotected shared state they touch.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/exception.h"
#include "tests/tls/tls_fixture.h"
#include "tls/ssl_context.h"

namespace proxytest {
namespace {

using namespace test;

constexpr int kThreads = 16;

// Runs body(i) on kThreads threads released together, and returns each thread's failure text
// ("" when it succeeded).
template <typename Body>
std::vector<std::string> OnThreadsAtOnce(Body body) {
  std::vector<std::string> failures(kThreads);
  std::barrier start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        try {
          body(i);
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    }
  }
  return failures;
}

// The library stopped, every thread makes the process's first context at the same moment:
// start-up, the stop actions' registration and the count are shared by all of them, and the
// trusted certificates are loaded once, into one store all the contexts use.
TEST(TlsThreads, FirstContextsMadeOnManyThreadsAtOnceStartTheLibraryOnce) {
  LibraryNamesGuard guard;  // stopped, no context made yet
  std::vector<std::unique_ptr<TSSLContext>> contexts(kThreads);
  const std::vector<std::string> failures = OnThreadsAtOnce([&](int i) {
    contexts[i] = std::make_unique<TSSLContext>();
    contexts[i]->RootCertFile = Ca().CaCert();
    contexts[i]->BuildContext(tckClient);
    if (contexts[i]->CtxHandle == nullptr) throw EException("no context built");
  });
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(TlsContextCount.load(), kThreads);
  const auto store_of = [&](int i) { return Tls().SSL_CTX_get_cert_store(contexts[i]->CtxHandle); };
  for (int i = 1; i < kThreads; ++i)
    EXPECT_EQ(store_of(i), store_of(0)) << "thread " << i << " loaded a trust store of its own";
  contexts.clear();
  EXPECT_EQ(TSSLContext::LiveCount(), 0);
  EXPECT_NE(StatusLock(), nullptr);
}

// Whole handshakes and data on many threads, through contexts built and reused concurrently.
TEST(TlsThreads, HandshakesOnManyThreadsAtOnceAllSucceed) {
  LibraryNamesGuard guard;
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  const std::vector<std::string> failures = OnThreadsAtOnce([&](int i) {
    auto handler = TrustingHandler();
    Connect(*handler, "127.0.0.1", server.Port());
    const std::string line = "thread " + std::to_string(i);
    const std::string text = line + "\n";
    if (handler->SendBytes(text.data(), static_cast<int32_t>(text.size())) !=
        static_cast<int32_t>(text.size())) {
      throw EException("short send");
    }
    const std::string echo = ReceiveUntil(*handler, "\n");
    if (echo != std::string(line.rbegin(), line.rend()) + "\n") {
      throw EException("echo was \"" + echo + "\"");
    }
    handler->CloseTransport();
  });
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(TSSLContext::LiveCount(), 0);
}

}  // namespace
}  // namespace proxytest
