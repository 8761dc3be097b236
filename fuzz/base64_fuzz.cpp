// Base64: encoding any bytes and decoding the text gives the bytes back; decoding any text
// either gives bytes or fails with EException, and never reads outside its table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "message/base64.h"
#include "platform/exception.h"
#include "platform/stream.h"

using namespace proxytest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string encoded = EncodeText<TEncoderMIME>(bytes);
  fuzz::Expect(encoded.size() == (bytes.size() + 2) / 3 * 4, "encoded length", encoded);

  TDecoderMIME decoder;
  platform::TStringStream decoded;
  decoder.DecodeInto(encoded, decoded);
  fuzz::Expect(decoded.DataString() == bytes, "round trip", encoded);

  platform::TStringStream any;
  try {
    decoder.DecodeInto(bytes, any);
    fuzz::Expect(any.DataString().size() <= bytes.size() / 4 * 3, "decoded length", bytes);
  } catch (const EException&) {
    // Text outside the alphabet or of a bad length is refused.
  }
  return 0;
}
