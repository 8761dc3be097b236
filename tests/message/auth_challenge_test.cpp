/*
 * Feeds WWW-Authenticate style lines to the challenge parser and compares a compact rendering of
 * the result, so one string per case pins scheme, token and parameters together. The later tests
 * look challenges and parameters up by name without regard to case, and send QuoteString's output
 * back through the parser to show that escaping and unescaping cancel out.
 */
#include "message/auth_challenge.h"

#include <gtest/gtest.h>

namespace proxytest {
namespace {

// Writes a challenge as [Scheme t68=token name=<value>], with the angle brackets showing where a
// value that holds blanks or commas begins and ends. No challenges at all give the empty string,
// which is what the last table case expects.
std::string Show(const std::vector<TAuthChallenge>& challenges) {
  std::string out;
  for (const auto& c : challenges) {
    out += "[" + c.Scheme;
    if (!c.Token68.empty()) out += " t68=" + c.Token68;
    for (const auto& [name, value] : c.Params)
      out += " " + name + "=<" + value + ">";
    out += "]";
  }
  return out;
}

TEST(AuthChallengeTest, EveryChallengeOfALine) {
  struct Case {
    const char* line;
    const char* parsed;
  };
  const Case cases[] = {
      // RFC 9110's own example: two challenges in one line, an escaped quote.
      {R"(Newauth realm="apps", type=1, title="Login to \"apps\"", Basic realm="simple")",
       R"([Newauth realm=<apps> type=<1> title=<Login to "apps">][Basic realm=<simple>])"},
      {"NTLM", "[NTLM]"},
      {"Negotiate, NTLM, Basic realm=\"x\"", "[Negotiate][NTLM][Basic realm=<x>]"},
      {"NTLM TlRMTVNTUAACAAAA==", "[NTLM t68=TlRMTVNTUAACAAAA==]"},
      {"Negotiate YIIC/g==, Basic realm=p", "[Negotiate t68=YIIC/g==][Basic realm=<p>]"},
      {"Digest realm=\"a, b\", qop=\"auth,auth-int\", nonce=\"n\", algorithm=SHA-256",
       "[Digest realm=<a, b> qop=<auth,auth-int> nonce=<n> algorithm=<SHA-256>]"},
      // Blanks around "=", empty list elements, a tab.
      {"Basic realm = \"x\" ,, charset=\"UTF-8\"", "[Basic realm=<x> charset=<UTF-8>]"},
      {",  Basic\trealm=x", "[Basic realm=<x>]"},
      // A malformed parameter is skipped up to the next comma; the rest is kept.
      {"Digest realm=\"open, nonce=\"n\"", "[Digest realm=<open, nonce=>]"},
      {"Digest =bad, nonce=\"n\", Basic", "[Digest nonce=<n>][Basic]"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(ParseChallengeLine(c.line)), c.parsed) << c.line;
}

TEST(AuthChallengeTest, LinesAndLookup) {
  platform::TStringList lines;
  lines.Add("Negotiate");
  lines.Add("digest realm=\"r\", NONCE=\"n1\", stale=TRUE");
  lines.Add("Basic realm=\"b\"");
  const auto challenges = ParseChallenges(lines);
  ASSERT_EQ(challenges.size(), 3u);
  const TAuthChallenge* digest = FindChallenge(challenges, "Digest");
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->Param("nonce"), "n1");
  EXPECT_TRUE(digest->HasParam("Stale"));
  // An absent parameter reads as the empty string instead of raising.
  EXPECT_EQ(digest->Param("opaque"), "");
  EXPECT_EQ(FindChallenge(challenges, "NTLM"), nullptr);
}

TEST(AuthChallengeTest, QuoteStringEscapes) {
  EXPECT_EQ(QuoteString(R"(a"b\c)"), R"("a\"b\\c")");
  // The leading "X" serves as a scheme name, so that v is read as its parameter.
  EXPECT_EQ(ParseChallengeLine("X v=" + QuoteString(R"(a"b\c)"))[0].Param("v"), R"(a"b\c)");
}

}  // namespace
}  // namespace proxytest
