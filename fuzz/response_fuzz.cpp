// The HTTP client reading what a server or proxy sends, over the in-memory IO handler: one or
// more replies in a row on a kept connection (status line, header block, a body in any
// framing, redirects), or a proxy's answers to CONNECT. Any bytes, cut into receives of any
// size, end in a result or in an EException (or the conversion error of a redirect to a
// port that is not a number); nothing else escapes, nothing leaks, and the
// client is left closed or ready for the next request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "http/http_client.h"
#include "http/http_route.h"
#include "platform/exception.h"
#include "platform/stream.h"
#include "tests/support/memory_io_handler.h"

using namespace proxytest;

namespace {

// Enough to read several replies from one connection without letting one input run long.
constexpr int kMaxRequests = 4;

enum TModeBit : uint8_t {
  kBytewise = 1,
  kCutInput = 2,
  kHttp10 = 4,
  kFollowRedirects = 8,
  kTunnel = 16,
  kHead = 32,
  kProxy = 64,
};

void Queue(test::MemoryIOHandler& io, const std::string& bytes, uint8_t mode, uint8_t cut) {
  if (mode & kBytewise) {
    io.DeliverBytewise(bytes);
  } else if ((mode & kCutInput) && cut != 0) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = cut; at < bytes.size(); at += cut)
      cuts.push_back(at);
    io.DeliverSplit(bytes, cuts);
  } else {
    io.Deliver(bytes);
  }
  io.PeerClose();
}

void RunRequests(THTTP& client, test::MemoryIOHandler& io, uint8_t mode) {
  for (int i = 0; i < kMaxRequests && io.PendingBytes() > 0; ++i) {
    platform::TStringStream sink;
    try {
      client.ExecuteRequest((mode & kHead) ? hmHead : hmGet, "http://origin.test/dir/page", nullptr,
                            &sink);
    } catch (const EException&) {
      // Error replies, closes and time-outs: every failure is an EException.
    } catch (const platform::EConvertError&) {
      // A redirect to a port that is not a number.
    }
  }
}

void RunTunnel(THTTP& client) {
  client.ProxyParams().SetProxyServer("proxy.test");
  client.ProxyParams().SetProxyPort(3128);
  client.TargetUri().ParseUri("https://origin.test:443/");
  client.StoreEndpoint("proxy.test", 3128);
  client.RedirectMaximum = 3;
  try {
    client.OpenTunnel();
  } catch (const EException&) {
    // Every refusal; a 200 ends here as well, as the in-memory handler cannot start TLS.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t mode = input.Byte();
  const uint8_t cut = input.Byte();
  const std::string bytes(input.Rest());

  test::MemoryIOHandler io;
  THTTP client;
  client.SetIOHandler(&io);
  client.ReadTimeout = 1;
  client.ProtocolVersion = (mode & kHttp10) ? pv1_0 : pv1_1;
  client.HandleRedirects = (mode & kFollowRedirects) != 0;
  client.RedirectMaximum = 3;
  Queue(io, bytes, mode, cut);

  if (mode & kTunnel) {
    RunTunnel(client);
  } else {
    if (mode & kProxy) {
      client.ProxyParams().SetProxyServer("proxy.test");
      client.ProxyParams().SetProxyPort(3128);
    }
    RunRequests(client, io, mode);
  }
  fuzz::Expect(!client.IsConnected() || io.Open, "connected means open");
  client.SetIOHandler(nullptr);
  return 0;
}
