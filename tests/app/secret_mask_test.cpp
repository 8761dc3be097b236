#include "app/secret_mask.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace proxytest {
namespace {

// Every form in which a server can send a secret back is masked, wherever it is in the text.
TEST(SecretMaskTest, MasksEveryFormASecretCanComeBackIn) {
  TSecretMask mask;
  mask.Add("p@ss w/rd&<x>");
  mask.Add("7f3ab0c9e1d4");
  mask.AddBasicCredentials("user", "p@ss w/rd&<x>");
  const struct {
    const char* label;
    std::string text;
    std::string masked;
  } cases[] = {
      {"as given", "token 7f3ab0c9e1d4 twice 7f3ab0c9e1d4.", "token **** twice ****."},
      {"reflected in a Location", "Location: https://h/?autenticacao=7f3ab0c9e1d4&x=1",
       "Location: https://h/?autenticacao=****&x=1"},
      {"form-encoded", "pw=p%40ss+w%2Frd%26%3Cx%3E;", "pw=****;"},
      {"form-encoded, lower-case hex", "pw=p%40ss+w%2frd%26%3cx%3e;", "pw=****;"},
      {"URL-encoded", "/p%40ss%20w%2Frd%26%3Cx%3E/", "/****/"},
      {"URL-encoded, lower-case hex", "/p%40ss%20w%2frd%26%3cx%3e/", "/****/"},
      {"HTML-escaped", "<b>p@ss w/rd&amp;&lt;x&gt;</b>", "<b>****</b>"},
      {"Basic credentials", "Proxy-Authorization: Basic dXNlcjpwQHNzIHcvcmQmPHg+",
       "Proxy-Authorization: Basic ****"},
      {"nothing secret", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(mask.Apply(row.text), row.masked) << row.label;
  }
}

TEST(SecretMaskTest, EmptySecretsMaskNothing) {
  TSecretMask mask;
  mask.Add("");
  mask.AddBasicCredentials("user", "");
  EXPECT_TRUE(mask.Empty());
  EXPECT_EQ(mask.Apply("user: anything"), "user: anything");
}

// A short secret is masked where it stands alone, not inside every word that holds it.
TEST(SecretMaskTest, ShortSecretsAreMaskedAsWholeWords) {
  TSecretMask mask;
  mask.Add("ab");
  EXPECT_EQ(mask.Apply("abc ab x=ab&y cab ab"), "abc **** x=****&y cab ****");
}

// A secret inside another is masked with it; a mask never uncovers a part of a longer form.
TEST(SecretMaskTest, LongerFormsGoFirst) {
  TSecretMask mask;
  mask.Add("abc");
  mask.Add("xabcx");
  EXPECT_EQ(mask.Apply("xabcx abc"), "**** ****");
}

// A secret written in pieces (a trace writes a line in several parts, and flushes between
// them) still reaches the target whole, and masked.
TEST(SecretMaskTest, MaskedOutputMasksSecretsSplitBetweenWrites) {
  TSecretMask mask;
  mask.Add("7f3ab0c9e1d4");
  std::ostringstream target;
  {
    TMaskedOutput masked(target, mask);
    std::ostream out(&masked);
    out << "< Location: /?t=7f3a" << std::flush;
    EXPECT_EQ(target.str(), "") << "an incomplete line waits for its end";
    out << "b0c9e1d4\n> next 7f3ab0";
    EXPECT_EQ(target.str(), "< Location: /?t=****\n");
    out << "c9e1d4";
  }
  EXPECT_EQ(target.str(), "< Location: /?t=****\n> next ****");
}

}  // namespace
}  // namespace proxytest
