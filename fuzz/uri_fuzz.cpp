// TURI: parsing any text never fails, composing fails only with the two empty-field errors,
// and a composed URI
// reads back with the same protocol.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "message/uri.h"

using namespace proxytest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TInput input(data, size);
  const std::string text(input.Rest());
  TURI uri(text);
  std::string composed;
  try {
    composed = uri.ComposeUri({upUserInfo, upFragment});
  } catch (const EURIException& e) {
    const std::string message = e.Message();
    fuzz::Expect(message == "Protocol field is empty" || message == "Host field is empty",
                 "compose error message", message);
    return 0;
  }
  // Parts may hold delimiters, so reading the composition back need not give the same parts,
  // but the protocol, cut at the first "://", always survives.
  TURI again(composed);
  fuzz::Expect(again.ProtocolPart == uri.ProtocolPart, "protocol survives composing", text);
  const std::string escaped = TURI::EscapeParamValue(text);
  fuzz::Expect(escaped.find_first_of(" &=?#/\r\n") == std::string::npos,
               "escaped value keeps no delimiter", escaped);
  (void)uri.PlainUri();
  return 0;
}
