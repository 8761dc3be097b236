#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base_component.h"
#include "platform/stream.h"

// Encoder and decoder components for 3-to-4 codings; TEncoderMIME and TDecoderMIME are Base64
// as RFC 4648 (and RFC 2045) define it, without line breaks.
namespace proxytest {

// The count that asks EncodeStream for every byte left in the stream.
constexpr int32_t kEncodeAllBytes = 2147483647;

class TEncoder : public TBaseComponent {
 public:
  explicit TEncoder(platform::TFrameworkComponent* owner = nullptr) : TBaseComponent(owner) {}

  // Encodes count bytes from the stream's position (kEncodeAllBytes: all that remain).
  virtual std::string EncodeStream(platform::TStream& stream, int32_t count) = 0;
  // Encodes the bytes of text, read in place.
  std::string EncodeText(std::string_view text);
};

// The class-level form: encodes with a fresh encoder of that class, released on every path.
// EncodeText<TEncoderMIME>("user:pw") == "dXNlcjpwdw==".
template <typename TEncoderClass>
std::string EncodeText(std::string_view text) {
  auto encoder = std::make_unique<TEncoderClass>(nullptr);
  return encoder->EncodeText(text);
}

// Each 3 input bytes become 4 characters of CodingTable; a short last group is padded with
// FillChar.
class TEncoder3to4 : public TEncoder {
 public:
  using TEncoder::TEncoder;

  std::string EncodeStream(platform::TStream& stream, int32_t count) override;

  const std::string& CodingTable() const { return coding_table_; }
  char FillChar = '=';

 protected:
  // The 64 characters of the alphabet, in value order.
  void SetCodingTable(std::string table) { coding_table_ = std::move(table); }

 private:
  std::string coding_table_;
};

class TEncoderMIME : public TEncoder3to4 {
 public:
  explicit TEncoderMIME(platform::TFrameworkComponent* owner = nullptr);
};

class TDecoder : public TBaseComponent {
 public:
  explicit TDecoder(platform::TFrameworkComponent* owner = nullptr) : TBaseComponent(owner) {}

  // Decodes text and writes the bytes to the stream.
  virtual void DecodeInto(std::string_view text, platform::TStream& stream) = 0;
};

// The value 255 in DecodeTable marks a character outside the alphabet.
constexpr uint8_t kNotInAlphabet = 255;

// Each 4 characters become up to 3 bytes. DecodeInto raises EException for a length that is not
// a multiple of 4 and for a character outside the alphabet (FillChar allowed in the last two
// places of a group).
class TDecoder4to3 : public TDecoder {
 public:
  using TDecoder::TDecoder;
  // Indexed by character codes 1 to 127 (entry 0 is code 1).
  using TDecodeTable = std::array<uint8_t, 127>;

  void DecodeInto(std::string_view text, platform::TStream& stream) override;

  // Sets every entry to kNotInAlphabet, then the entry of the k-th alphabet character to k.
  static void BuildDecodeTable(std::string_view alphabet, TDecodeTable& table);

  TDecodeTable DecodeTable{};
  char FillChar = '=';
};

class TDecoderMIME : public TDecoder4to3 {
 public:
  explicit TDecoderMIME(platform::TFrameworkComponent* owner = nullptr);
};

// "A".."Z", "a".."z", "0".."9", "+", "/".
extern const char kBase64Alphabet[];

}  // namespace proxytest
