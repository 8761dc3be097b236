#include "crypto/md4.h"

#include <array>
#include <cstdint>

namespace proxytest {

namespace {

uint32_t Rotl(uint32_t x, int s) {
  return (x << s) | (x >> (32 - s));
}

uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (x & z) | (y & z);
}
uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}

void Block(std::array<uint32_t, 4>& state, const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
           uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1: [abcd k s] a = (a + F(b,c,d) + X[k]) <<< s
  static constexpr int kS1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rotl(a + F(b, c, d) + x[i], kS1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // Round 2: X[k] taken column-wise, plus 0x5A827999.
  static constexpr int kS2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    const int k = (i % 4) * 4 + i / 4;
    const uint32_t t = Rotl(a + G(b, c, d) + x[k] + 0x5A827999u, kS2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // Round 3: X[k] in bit-reversed order, plus 0x6ED9EBA1.
  static constexpr int kS3[4] = {3, 9, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rotl(a + H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string Md4(std::string_view data) {
  std::array<uint32_t, 4> state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t whole = data.size() / 64 * 64;
  for (size_t i = 0; i < whole; i += 64)
    Block(state, bytes + i);

  // Padding: 0x80, zeros to 56 mod 64, then the bit length, little-endian.
  unsigned char tail[128] = {};
  const size_t rest = data.size() - whole;
  for (size_t i = 0; i < rest; ++i)
    tail[i] = bytes[whole + i];
  tail[rest] = 0x80;
  const size_t tail_size = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(data.size()) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tail_size; i += 64)
    Block(state, tail + i);

  std::string out(16, '\0');
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j)
      out[i * 4 + j] = static_cast<char>(state[i] >> (8 * j));
  }
  return out;
}

}  // namespace proxytest
