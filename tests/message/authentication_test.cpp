#include "message/authentication.h"

#include <gtest/gtest.h>

#include "message/base64.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using test::Lines;

TEST(BasicAuthenticationTest, ReadsTheRealmAndDecidesByTheUserName) {
  TBasicAuthentication auth;
  auth.SetCredentialUser("user");
  auth.SetChallenge(Lines({"Basic realm=\"x\""}));
  EXPECT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.RealmText, "x");
  EXPECT_NE(auth.SchemeParams().FindName("realm"), -1);
  EXPECT_EQ(auth.SchemeParams()[auth.SchemeParams().FindName("realm")], "realm: \"x\"");

  TBasicAuthentication anonymous;
  anonymous.SetCredentialPassword("only a password");
  anonymous.SetChallenge(Lines({"Basic realm=\"x\""}));
  EXPECT_EQ(anonymous.NextAction(), naAskProgram);
}

TEST(BasicAuthenticationTest, ChallengeForIsCaseSensitive) {
  TBasicAuthentication auth;
  EXPECT_EQ(auth.ChallengeFor("Basic"), "");  // no challenge yet
  auth.SetChallenge(Lines({"Digest realm=\"d\"", "basic realm=\"x\""}));
  EXPECT_EQ(auth.ChallengeFor("Basic"), "");
  EXPECT_EQ(auth.ChallengeFor("Digest"), "Digest realm=\"d\"");
  auth.SetCredentialUser("user");
  EXPECT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.RealmText, "");
  EXPECT_EQ(auth.SchemeParams().FindName("realm"), -1);
}

TEST(BasicAuthenticationTest, SplitsParametersAtCommaBlank) {
  TBasicAuthentication two;
  two.SetChallenge(Lines({"Basic realm=\"r\", charset=\"UTF-8\""}));
  two.NextAction();
  EXPECT_EQ(two.SchemeParams().Count(), 2);
  EXPECT_EQ(two.SchemeParams().LookupValue("charset"), "\"UTF-8\"");

  TBasicAuthentication one;
  one.SetChallenge(Lines({"Basic realm=\"r\",charset=\"UTF-8\""}));
  one.NextAction();
  EXPECT_EQ(one.SchemeParams().Count(), 1);
  EXPECT_EQ(one.SchemeParams().LookupValue("realm"), "\"r\",charset=\"UTF-8\"");
}

TEST(BasicAuthenticationTest, StepsAndRestart) {
  TBasicAuthentication auth;
  EXPECT_EQ(auth.StepCount(), 1);
  EXPECT_FALSE(auth.KeepsConnection());
  auth.SetCredentialUser("user");
  auth.SetCredentialPassword("pw");
  auth.SetChallenge(Lines({"Basic realm=\"x\""}));
  auth.StepIndex = 1;
  EXPECT_EQ(auth.NextAction(), naGiveUp);
  auth.StepIndex = 2;
  EXPECT_EQ(auth.NextAction(), naSendRequest);
  auth.Restart();
  EXPECT_EQ(auth.StepIndex, 0);
  EXPECT_EQ(auth.CredentialUser(), "user");
  EXPECT_EQ(auth.CredentialPassword(), "pw");
  EXPECT_EQ(auth.RealmText, "x");
  EXPECT_NE(auth.SchemeParams().FindName("realm"), -1);
}

TEST(BasicAuthenticationTest, CredentialValueIsBase64OfUserColonPassword) {
  TBasicAuthentication auth;
  auth.SetCredentialUser("user");
  EXPECT_EQ(auth.CredentialValue(), "Basic dXNlcjo=");  // "user:"
  auth.SetCredentialPassword("pass");
  EXPECT_EQ(auth.CredentialValue(), "Basic dXNlcjpwYXNz");
  TBasicAuthentication empty;
  EXPECT_EQ(empty.CredentialValue(), "Basic Og==");  // ":"
  auth.SetCredentialUser("");
  EXPECT_EQ(auth.SchemeParams().FindName("Username"), -1);
}

}  // namespace
}  // namespace proxytest
