// Cookies: "Set-cookie" and "Set-cookie2" texts of any shape, received from one of a few hosts,
// then the "Cookie" header for a few targets. Parsing, storing and building never fail except
// with the system's errors, and no cookie reaches a host that none of the senders could set
// it for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "http/cookie_manager.h"
#include "message/uri.h"

using namespace proxytest;

namespace {

const char* const kSenders[] = {"api.example.net", "127.0.0.1", "localhost", "a.b.example.net"};
const char* const kPaths[] = {"/", "/services/ws_vek/", "/a/"};
// Hosts no sender above may set a cookie for.
const char* const kStrangers[] = {"http://evilexample.net/", "http://example.net.evil.test/",
                                  "http://127.0.0.10/", "http://net/"};
const char* const kTargets[] = {"http://api.example.net/services/ws_vek/x",
                                "https://b.example.net/", "http://127.0.0.1/a/b",
                                "http://localhost/"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  TCookieManager manager;
  while (!input.Empty()) {
    const uint8_t choice = input.Byte();
    const std::string text(input.Piece('\n'));
    const char* host = kSenders[choice % 4];
    const char* path = kPaths[(choice >> 2) % 3];
    try {
      if (choice & 0x80) {
        manager.StoreCookie2(text, host, path);
      } else {
        manager.StoreCookie(text, host, path);
      }
    } catch (const platform::EConvertError&) {
      // A quoted port list with a segment that is not a number.
    }
  }
  for (const char* url : kTargets) {
    const std::string header = manager.BuildCookieHeader(TURI(url), (size & 1) != 0);
    (void)header;
  }
  for (const char* url : kStrangers) {
    const std::string header = manager.BuildCookieHeader(TURI(url), true);
    fuzz::Expect(header.empty(), "cookie sent to a host that could not set it", url);
  }
  return 0;
}
