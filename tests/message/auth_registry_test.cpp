#include "message/auth_registry.h"

#include <gtest/gtest.h>

#include "message/digest_authentication.h"
#include "message/negotiate_authentication.h"
#include "message/ntlm_authentication.h"

namespace proxytest {
namespace {

TEST(AuthRegistryTest, TheFourSchemesAreRegisteredAtStartUp) {
  EXPECT_EQ(FindAuthScheme("BASIC"), &TBasicAuthentication::Class());
  EXPECT_EQ(FindAuthScheme("Basic"), &TBasicAuthentication::Class());
  EXPECT_EQ(FindAuthScheme("digest"), &TDigestAuthentication::Class());
  EXPECT_EQ(FindAuthScheme("NTLM"), &TNTLMAuthentication::Class());
  EXPECT_EQ(FindAuthScheme("negotiate"), &TNegotiateAuthentication::Class());
  EXPECT_EQ(FindAuthScheme("Bearer"), nullptr);
  // Stronger schemes rank higher.
  EXPECT_LT(TBasicAuthentication::Class().Strength, TDigestAuthentication::Class().Strength);
  EXPECT_LT(TDigestAuthentication::Class().Strength, TNTLMAuthentication::Class().Strength);
  EXPECT_LT(TNTLMAuthentication::Class().Strength, TNegotiateAuthentication::Class().Strength);
  auto scheme = FindAuthScheme("basic")->Create();
  EXPECT_NE(dynamic_cast<TBasicAuthentication*>(scheme.get()), nullptr);
}

TEST(AuthRegistryTest, DuplicateNameRaisesAndNamesTheRegisteredClass) {
  try {
    RegisterAuthScheme("basic", TBasicAuthentication::Class());
    FAIL() << "no exception";
  } catch (const EAlreadyRegisteredAuthenticationMethod& e) {
    EXPECT_STREQ(e.what(),
                 "This authentication method is already registered with class name "
                 "TBasicAuthentication.");
  }
  EXPECT_EQ(FindAuthScheme("Basic"), &TBasicAuthentication::Class());
}

TEST(AuthRegistryTest, NewSchemesAreFoundByName) {
  static const TAuthenticationClass kOther{
      "TOtherAuthentication",
      []() { return std::unique_ptr<TAuthentication>(std::make_unique<TBasicAuthentication>()); },
      "X-Other-Test", 0, [](const TAuthChallenge&, std::string_view) { return std::string(); }};
  RegisterAuthScheme("X-Other-Test", kOther);
  EXPECT_EQ(FindAuthScheme("x-other-test"), &kOther);
  EXPECT_THROW(RegisterAuthScheme("X-OTHER-TEST", kOther), EAlreadyRegisteredAuthenticationMethod);
}

}  // namespace
}  // namespace proxytest
