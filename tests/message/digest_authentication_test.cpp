#include "message/digest_authentication.h"

#include <gtest/gtest.h>

#include "message/auth_challenge.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using test::Lines;

// RFC 7616, section 3.9.1.
const char kNonce[] = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
const char kClientNonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

void Example(TDigestAuthentication& auth, const std::string& algorithm, const std::string& qop) {
  auth.SetCredentialUser("Mufasa");
  auth.SetCredentialPassword("Circle of Life");
  auth.Realm = "http-auth@example.org";
  auth.Nonce = kNonce;
  auth.Algorithm = algorithm;
  auth.Qop = qop;
  auth.RequestMethod = "GET";
  auth.RequestUri = "/dir/index.html";
}

TEST(DigestAuthenticationTest, PublishedExamples) {
  struct Case {
    const char* algorithm;
    const char* qop;
    const char* nc;
    const char* response;
  };
  const Case cases[] = {
      // RFC 7616's examples for MD5 and SHA-256.
      {"MD5", "auth", "00000001", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "auth", "00000001",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // The session variants and RFC 2069's form, worked out from the same inputs.
      {"MD5-sess", "auth", "00000001", "e783283f46242139c486a698fec7211d"},
      {"SHA-256-sess", "auth", "00000001",
       "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
      {"MD5", "", "", "7b2cc3b30e75b4777ea31027084363fd"},
  };
  for (const auto& c : cases) {
    TDigestAuthentication auth;
    Example(auth, c.algorithm, c.qop);
    EXPECT_EQ(auth.ResponseFor(c.nc, kClientNonce), c.response) << c.algorithm << " " << c.qop;
  }
  TDigestAuthentication integrity;
  Example(integrity, "MD5", "auth-int");
  integrity.RequestMethod = "POST";
  integrity.RequestBody = "a=1";
  EXPECT_EQ(integrity.ResponseFor("00000002", kClientNonce), "f188049976f6fe045c253435f07ac45e");
}

// RFC 2617, section 3.5.
TEST(DigestAuthenticationTest, Rfc2617Example) {
  TDigestAuthentication auth;
  auth.SetCredentialUser("Mufasa");
  auth.SetCredentialPassword("Circle Of Life");
  auth.SetChallenge(Lines({R"(Digest realm="testrealm@host.com", qop="auth,auth-int", )"
                           R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
                           R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.Qop, "auth");
  EXPECT_EQ(auth.Algorithm, "MD5");
  auth.RequestMethod = "GET";
  auth.RequestUri = "/dir/index.html";
  EXPECT_EQ(auth.ResponseFor("00000001", "0a4f113b"), "6629fae49393a05397450978507c4ef1");
}

TEST(DigestAuthenticationTest, HeaderValueCountsAndEchoes) {
  TDigestAuthentication auth;
  auth.SetCredentialUser("u\"ser");
  auth.SetCredentialPassword("pw");
  auth.SetChallenge(Lines({R"(Basic realm="b", Digest realm="r", nonce="n1", opaque="op", )"
                           R"(qop="auth", algorithm=SHA-256)"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_FALSE(auth.FreeRetry);
  auth.RequestMethod = "CONNECT";
  auth.RequestUri = "example.org:443";
  const std::string first = auth.CredentialValue();
  const auto parsed = ParseChallengeLine(first);
  ASSERT_EQ(parsed.size(), 1u);
  const TAuthChallenge& value = parsed[0];
  EXPECT_EQ(value.Scheme, "Digest");
  EXPECT_EQ(value.Param("username"), "u\"ser");
  EXPECT_EQ(value.Param("realm"), "r");
  EXPECT_EQ(value.Param("nonce"), "n1");
  EXPECT_EQ(value.Param("uri"), "example.org:443");
  EXPECT_EQ(value.Param("opaque"), "op");
  EXPECT_EQ(value.Param("algorithm"), "SHA-256");
  EXPECT_EQ(value.Param("qop"), "auth");
  EXPECT_EQ(value.Param("nc"), "00000001");
  EXPECT_EQ(value.Param("cnonce").size(), 32u);
  EXPECT_EQ(value.Param("response"), auth.ResponseFor("00000001", value.Param("cnonce")));
  EXPECT_EQ(ParseChallengeLine(auth.CredentialValue())[0].Param("nc"), "00000002");

  // Another object draws another client nonce.
  TDigestAuthentication other;
  other.SetCredentialUser("u");
  other.SetChallenge(Lines({R"(Digest realm="r", nonce="n1", qop="auth")"}));
  ASSERT_EQ(other.NextAction(), naSendRequest);
  EXPECT_NE(other.ClientNonce, auth.ClientNonce);
}

// A stale nonce is answered again, but as a try like any other (the client bounds them all).
TEST(DigestAuthenticationTest, StaleNonceIsAnsweredAndARefusalGivesUp) {
  TDigestAuthentication auth;
  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n1", qop="auth")"}));
  EXPECT_EQ(auth.NextAction(), naAskProgram);
  auth.SetCredentialUser("u");
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  auth.CredentialValue();
  auth.CredentialValue();
  EXPECT_EQ(auth.NonceCount, 2u);

  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n2", qop="auth", stale=true)"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_FALSE(auth.FreeRetry);
  EXPECT_EQ(auth.Nonce, "n2");
  EXPECT_EQ(ParseChallengeLine(auth.CredentialValue())[0].Param("nc"), "00000001");

  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n3", qop="auth")"}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);
  EXPECT_FALSE(auth.FreeRetry);
  auth.Restart();
  EXPECT_EQ(auth.NextAction(), naSendRequest);
}

TEST(DigestAuthenticationTest, QopChoiceAndUnknownAlgorithms) {
  TDigestAuthentication auth;
  auth.SetCredentialUser("u");
  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n", qop="auth-int")"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.Qop, "auth-int");
  auth.Restart();
  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n")"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.Qop, "");
  EXPECT_EQ(auth.CredentialValue().find("nc="), std::string::npos);

  auth.Restart();
  auth.SetChallenge(Lines({R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)"}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);

  // RFC 7616, 3.7: an algorithm not understood is passed over for the next challenge.
  struct Case {
    std::vector<std::string> lines;
    std::string taken;
  };
  const Case cases[] = {
      {{R"(Digest realm="r", nonce="a", algorithm=SHA-512-256)",
        R"(Digest realm="r", nonce="b", algorithm=SHA-256)",
        R"(Digest realm="r", nonce="c", algorithm=MD5)"},
       "SHA-256"},
      {{R"(Digest realm="r", nonce="a", algorithm=SHA-512-256, Digest realm="r", nonce="c")"},
       "MD5"},
      {{R"(Basic realm="r")", R"(Digest realm="r", algorithm=MD5)",
        R"(Digest realm="r", nonce="d", algorithm=MD5-sess)"},
       "MD5-sess"},
  };
  for (const Case& c : cases) {
    TDigestAuthentication chooser;
    chooser.SetCredentialUser("u");
    platform::TStringList lines;
    for (const std::string& line : c.lines)
      lines.Add(line);
    chooser.SetChallenge(lines);
    ASSERT_EQ(chooser.NextAction(), naSendRequest) << c.taken;
    EXPECT_EQ(chooser.Algorithm, c.taken);
  }

  const auto challenge = ParseChallengeLine("Digest nonce=n, algorithm=SHA-512-256")[0];
  EXPECT_EQ(TDigestAuthentication::Class().Missing(challenge, "u"),
            "the algorithm SHA-512-256 is not supported");
  EXPECT_EQ(TDigestAuthentication::Class().Missing(ParseChallengeLine("Digest nonce=n")[0], ""),
            "no user name");
}

}  // namespace
}  // namespace proxytest
