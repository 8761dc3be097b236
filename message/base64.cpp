/*
 * Turns bytes into 4-character groups and back, with the Base64 alphabet supplied by the MIME
 * classes. Encoding reads a stream and returns a string, while decoding checks the text and writes
 * bytes to a stream. The two directions share kBase64Alphabet: the encoder indexes it by value,
 * and the decoder inverts it into a table indexed by character code.
 */
#include "message/base64.h"

#include <vector>

#include "message/read_memory_stream.h"
#include "platform/exception.h"
#include "platform/text.h"

namespace proxytest {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string TEncoder::EncodeText(std::string_view text) {
  TReadMemoryStream stream(text.data(), static_cast<int32_t>(text.size()));
  return EncodeStream(stream, kEncodeAllBytes);
}

std::string TEncoder3to4::EncodeStream(platform::TStream& stream, int32_t count) {
  // Whole groups of 3 let the results of successive calls be joined without padding in the middle.
  // kEncodeAllBytes leaves a remainder of 1, so it needs its own exemption.
  if (count != kEncodeAllBytes && count % 3 != 0) throw EException("Uneven size in Encode.");
  int64_t n = stream.Size() - stream.Position();
  if (count < n) n = count;
  if (n <= 0) return {};

  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(n));

  std::string result;
  result.reserve(static_cast<size_t>(4 * ((n + 2) / 3)));
  // The bytes 72 and 105 ("Hi") give the indexes 18, 6 and 36, then FillChar: "SGk=".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    const uint8_t b1 = bytes[i];
    const uint8_t b2 = left > 1 ? bytes[i + 1] : 0;
    const uint8_t b3 = left > 2 ? bytes[i + 2] : 0;
    result += coding_table_[b1 / 4];
    result += coding_table_[(b1 % 4) * 16 + b2 / 16];
    result += left > 1 ? coding_table_[(b2 % 16) * 4 + b3 / 64] : FillChar;
    result += left > 2 ? coding_table_[b3 % 64] : FillChar;
  }
  return result;
}

TEncoderMIME::TEncoderMIME(platform::TFrameworkComponent* owner) : TEncoder3to4(owner) {
  SetCodingTable(kBase64Alphabet);
  FillChar = '=';
}

void TDecoder4to3::BuildDecodeTable(std::string_view alphabet, TDecodeTable& table) {
  table.fill(kNotInAlphabet);
  for (size_t k = 0; k < alphabet.size(); ++k) {
    // Code 0 and codes above 127 have no entry and are skipped. 'A' has code 65, so entry 64
    // receives 0.
    const auto code = static_cast<uint8_t>(alphabet[k]);
    if (code >= 1 && code <= table.size()) table[code - 1] = static_cast<uint8_t>(k);
  }
}

namespace {

// The 6-bit value of the character at index; FillChar counts as 0 where padding may stand.
uint32_t SextetAt(const TDecoder4to3& decoder, std::string_view text, size_t index,
                  bool fill_allowed) {
  const auto code = static_cast<uint8_t>(text[index]);
  // The 0 only fills the bit positions; DecodeInto looks at the text again to leave out the padded
  // bytes.
  if (fill_allowed && text[index] == decoder.FillChar) return 0;
  const uint8_t value = code >= 1 && code <= decoder.DecodeTable.size()
                            ? decoder.DecodeTable[code - 1]
                            : kNotInAlphabet;
  if (value == kNotInAlphabet) {
    throw EException(platform::Format(
        "Invalid character in DecodeToStream: byte 0x%.2X at position %d is not in the alphabet.",
        static_cast<unsigned>(code), static_cast<int>(index) + 1));
  }
  return value;
}

}  // namespace

void TDecoder4to3::DecodeInto(std::string_view text, platform::TStream& stream) {
  if (text.size() % 4 != 0) throw EException("Uneven size in DecodeToStream.");
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    // "SGk=" gives 18, 6, 36 and 0, which combine to 4745472; its upper two bytes are 72 and 105,
    // and the fill character suppresses the third.
    const uint32_t value =
        SextetAt(*this, text, i, false) << 18 | SextetAt(*this, text, i + 1, false) << 12 |
        SextetAt(*this, text, i + 2, true) << 6 | SextetAt(*this, text, i + 3, true);
    bytes += static_cast<char>(value >> 16);
    if (text[i + 2] == FillChar) continue;
    bytes += static_cast<char>(value >> 8 & 0xFF);
    if (text[i + 3] == FillChar) continue;
    bytes += static_cast<char>(value & 0xFF);
  }
  // Writing once at the end means that a text rejected midway leaves the stream untouched.
  if (!bytes.empty()) stream.WriteString(bytes);
}

TDecoderMIME::TDecoderMIME(platform::TFrameworkComponent* owner) : TDecoder4to3(owner) {
  // DecodeTable starts as all zeros, which would read every code from 1 to 127 as value 0, so it
  // must be built before any decoding.
  BuildDecodeTable(kBase64Alphabet, DecodeTable);
  FillChar = '=';
}

}  // namespace proxytest
