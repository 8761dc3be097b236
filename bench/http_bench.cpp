// Drives one HTTP client through a scenario and reports what moved and how long it took, so
// that the cost per request is measured without the start-up of a process:
//   http_bench --url URL [--count N] [--proxy HOST --port P] [--ca-file FILE] [--fresh]
// N GETs of URL on one client, each body into a sink that discards it. --fresh closes the
// connection after every request (a connect and, for https, a tunnel and a handshake each
// time). Prints "requests=N bytes=B seconds=S first_seconds=F" on success; the time covers the
// requests only, F the first of them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "http/http_client.h"
#include "platform/component.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "tls/ssl_io_handler.h"

namespace {

using proxytest::platform::TSeekOrigin;

// Deep enough for the test CA's chain; the design-time depth of 0 accepts only the root.
constexpr int32_t kVerifyDepth = 9;

// Counts what is written and keeps nothing.
class TDiscardStream : public proxytest::platform::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    position_ += count;
    written_ += count;
    if (position_ > size_) size_ = position_;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    position_ = proxytest::platform::SeekTarget(position_, size_, offset, origin);
    return position_;
  }
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override { size_ = size; }
  int64_t Written() const { return written_; }

 private:
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t written_ = 0;
};

struct TOptions {
  std::string url;
  long count = 1;
  std::string proxy;
  int32_t port = 0;
  std::string ca_file;
  bool fresh = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: http_bench --url URL [--count N] [--proxy HOST --port P] "
               "[--ca-file FILE] [--fresh]\n");
  std::exit(2);
}

TOptions Parse(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (name == "--url") {
      options.url = value();
    } else if (name == "--count") {
      options.count = proxytest::platform::StrToInt(value());
    } else if (name == "--proxy") {
      options.proxy = value();
    } else if (name == "--port") {
      options.port = proxytest::platform::StrToInt(value());
    } else if (name == "--ca-file") {
      options.ca_file = value();
    } else if (name == "--fresh") {
      options.fresh = true;
    } else {
      Usage();
    }
  }
  if (options.url.empty() || options.count < 1) Usage();
  return options;
}

int Run(const TOptions& options) {
  using Clock = std::chrono::steady_clock;
  proxytest::platform::TFrameworkComponent owner(nullptr);
  auto* client = new proxytest::THTTP(&owner);
  if (!options.proxy.empty()) {
    client->ProxyParams().SetProxyServer(options.proxy);
    client->ProxyParams().SetProxyPort(options.port);
  }
  if (options.url.rfind("https:", 0) == 0) {
    auto* tls = new proxytest::TSSLIOHandlerSocket(&owner);
    proxytest::TSSLOptions* settings = tls->SSLOptions();
    settings->Method = proxytest::sslvSSLv23;
    if (!options.ca_file.empty()) {
      settings->RootCertFile = options.ca_file;
      settings->VerifyMode = proxytest::TSSLVerifyModeSet{proxytest::sslvrfPeer};
      settings->VerifyDepth = kVerifyDepth;
    }
    client->SetIOHandler(tls);
  }
  TDiscardStream sink;
  double first = 0;
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < options.count; ++i) {
    sink.SetPosition(0);
    sink.SetSize(0);
    client->GetToStream(options.url, &sink);
    if (options.fresh) client->CloseConnection();
    if (i == 0) first = std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("requests=%ld bytes=%lld seconds=%.6f first_seconds=%.6f\n", options.count,
              static_cast<long long>(sink.Written()), seconds, first);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options = Parse(argc, argv);
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "http_bench: %s\n", error.what());
    return 1;
  }
}
