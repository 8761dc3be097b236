/*
 * Checks Base64 encoding and decoding against known vectors, then the rules at the edges: which
 * byte counts a stream may be encoded with, what a short stream raises, and which texts the
 * decoder refuses. The last test covers the memory stream, which reads from a block it is given
 * and leaves that block unwritten.
 */
#include "message/base64.h"

#include <gtest/gtest.h>

#include "message/read_memory_stream.h"
#include "platform/exception.h"

namespace proxytest {
namespace {

// RFC 4648, section 10.
const std::pair<const char*, const char*> kRfc4648Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, EncodesTheRfc4648Vectors) {
  TEncoderMIME encoder;
  for (const auto& [plain, encoded] : kRfc4648Vectors) {
    EXPECT_EQ(encoder.EncodeText(plain), encoded) << plain;
    EXPECT_EQ(EncodeText<TEncoderMIME>(plain), encoded) << plain;
  }
  EXPECT_EQ(EncodeText<TEncoderMIME>("abc"), "YWJj");
  EXPECT_EQ(EncodeText<TEncoderMIME>("ab"), "YWI=");
  EXPECT_EQ(EncodeText<TEncoderMIME>("a"), "YQ==");
}

TEST(Base64Test, EncodesEveryByteValue) {
  // Built from single characters because a string literal would end at the zero byte. The first
  // three bytes, 00 FF FE, split into the six-bit values 0, 15, 63 and 62, which are A, P, / and
  // +, so both non-alphanumeric characters of the alphabet occur.
  const std::string bytes = {'\x00', '\xff', '\xfe', '\x3e', '\x3f'};
  EXPECT_EQ(EncodeText<TEncoderMIME>(bytes), "AP/+Pj8=");
}

TEST(Base64Test, DecodesTheRfc4648Vectors) {
  TDecoderMIME decoder;
  for (const auto& [plain, encoded] : kRfc4648Vectors) {
    platform::TStringStream out;
    decoder.DecodeInto(encoded, out);
    EXPECT_EQ(out.DataString(), plain) << encoded;
  }
}

TEST(Base64Test, EncodeStreamCountRules) {
  TEncoderMIME encoder;
  platform::TStringStream stream("abcdef");
  try {
    // Four is not a multiple of three and six bytes remain, so encoding that count would put
    // padding in the middle of the data.
    encoder.EncodeStream(stream, 4);
    FAIL() << "no exception";
  } catch (const EException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in Encode.");
  }
  EXPECT_EQ(stream.Position(), 0);  // nothing read before the check

  // A count of 3 is accepted with fewer bytes left: "ef" is encoded with one padding character.
  stream.SetPosition(4);  // two bytes remain
  EXPECT_EQ(encoder.EncodeStream(stream, 3), "ZWY=");
  stream.SetPosition(0);
  EXPECT_EQ(encoder.EncodeStream(stream, 3), "YWJj");
  // Encoding goes on from the current position, 3, to the end, so the result covers "def" and not
  // the whole stream.
  EXPECT_EQ(encoder.EncodeStream(stream, kEncodeAllBytes), "ZGVm");
}

// A stream that reports more bytes than it can deliver.
class TShortStream : public platform::TStringStream {
 public:
  TShortStream() : platform::TStringStream("ab") {}
  // Two bytes are held but six are reported, so a read sized by this value comes up short.
  int64_t Size() override { return 6; }
};

TEST(Base64Test, ShortStreamRaisesTheReadError) {
  TEncoderMIME encoder;
  TShortStream stream;
  EXPECT_THROW(encoder.EncodeStream(stream, kEncodeAllBytes), platform::EReadError);
}

TEST(Base64Test, DecodeErrors) {
  TDecoderMIME decoder;
  platform::TStringStream out;
  try {
    decoder.DecodeInto("abc", out);
    FAIL() << "no exception";
  } catch (const EException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.");
  }
  // These have a length divisible by four and so get past the length check; a character makes them
  // fail: one outside the alphabet, padding at the front, a byte above ASCII. In the last text the
  // first group, "Zm9v", is valid, and still nothing reaches the output.
  for (const char* bad : {"ab*d", "=abc", "ab\x80=", "Zm9v!A=="}) {
    EXPECT_THROW(decoder.DecodeInto(bad, out), EException) << bad;
  }
  EXPECT_EQ(out.DataString(), "");  // nothing written on failure
}

TEST(Base64Test, DecodeTableMarksCharactersOutsideTheAlphabet) {
  TDecoder4to3::TDecodeTable table{};
  TDecoder4to3::BuildDecodeTable("AB", table);
  // The table is indexed by character code less one, so 'A', code 65, is at entry 64. An entry
  // holds the character's position in the alphabet, and entry 0 belongs to character code 1.
  EXPECT_EQ(table['A' - 1], 0);
  EXPECT_EQ(table['B' - 1], 1);
  EXPECT_EQ(table['C' - 1], kNotInAlphabet);
  EXPECT_EQ(table[0], kNotInAlphabet);
}

TEST(Base64Test, OwnedEncoderGoesWithItsOwner) {
  TBaseComponent owner;
  // Passing the owner to the constructor adds the encoder to its components, so the test does not
  // delete the raw pointer itself.
  auto* encoder = new TEncoderMIME(&owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(encoder->EncodeText("user:"), "dXNlcjo=");
}

TEST(ReadMemoryStreamTest, ReadsTheBlockAndNeverWrites) {
  char block[] = "hello";
  TReadMemoryStream stream(block, 5);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  // A write reports 0 bytes written, and SetSize below leaves the size at 5.
  EXPECT_EQ(stream.Write("XY", 2), 0);
  EXPECT_STREQ(block, "hello");
  stream.SetSize(100);
  EXPECT_EQ(stream.Size(), 5);

  const char other[] = "xyz";
  // A new block puts the position back to the start. The read asks for 8 bytes and gets 3, so the
  // returned count, not the buffer size, says how much of the buffer is valid.
  stream.SetBlock(other, 3);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Read(buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
}

}  // namespace
}  // namespace proxytest
