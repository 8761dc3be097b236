#include "crypto/crypto_library.h"

#include <gtest/gtest.h>

#include "crypto/md4.h"

namespace proxytest {
namespace {

struct DigestCase {
  std::string input;
  std::string hex;
};

// RFC 1320, appendix A.5.
TEST(Md4, MatchesTheRfcTestSuite) {
  const DigestCase cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HexLower(Md4(c.input)), c.hex) << '"' << c.input << '"';
}

// Lengths around the padding boundary (55, 56, 63, 64 bytes) agree with OpenSSL's MD4 as
// printed by `openssl dgst -md4 -provider legacy`.
TEST(Md4, PaddingBoundaries) {
  const std::pair<size_t, std::string> cases[] = {
      {55, "92f32bb82c95ad10e8f87ae58ab06807"},  {56, "374d5f08103b7092c83b4626ebceffab"},
      {63, "2870452596e98fffd48332289b3472b9"},  {64, "b1abf956a5ae6f3221e5fe85e300fbb0"},
      {119, "b55ae15e41e55643b0c3daad5e05c905"}, {120, "d8f9adfc41ec43552619606c70cfd287"},
  };
  for (const auto& [size, hex] : cases)
    EXPECT_EQ(HexLower(Md4(std::string(size, 'x'))), hex) << size;
}

TEST(CryptoLibrary, DigestsOfKnownTexts) {
  EXPECT_EQ(HexLower(Digest(TDigestKind::dkMD5, "abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexLower(Digest(TDigestKind::dkSHA256, "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 2202, test cases 1 and 2 for HMAC-MD5.
TEST(CryptoLibrary, HmacMd5MatchesRfc2202) {
  EXPECT_EQ(HexLower(HmacMd5(std::string(16, '\x0b'), "Hi There")),
            "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(HexLower(HmacMd5("Jefe", "what do ya want for nothing?")),
            "750c783e6ab0b503eaa86e310a5db738");
}

TEST(CryptoLibrary, RandomBytesDiffer) {
  const std::string a = RandomBytes(16);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, RandomBytes(16));
  EXPECT_TRUE(RandomBytes(0).empty());
}

TEST(CryptoLibrary, MissingLibraryIsNamed) {
  const std::string saved = DigestLibraryName;
  DigestLibraryName = "libcrypto-missing.so.99";
  try {
    Digest(TDigestKind::dkMD5, "abc");
    ADD_FAILURE() << "no error";
  } catch (const ECryptoError& error) {
    EXPECT_NE(error.Message().find("Could not load the crypto library (libcrypto-missing.so.99"),
              std::string::npos)
        << error.Message();
  }
  DigestLibraryName = saved;
  EXPECT_EQ(Digest(TDigestKind::dkMD5, "").size(), 16u);
}

}  // namespace
}  // namespace proxytest
