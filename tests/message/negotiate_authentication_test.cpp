#include "message/negotiate_authentication.h"

#include <gtest/gtest.h>

#include "crypto/gssapi_library.h"
#include "crypto/security_context.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using test::Lines;

// The handshake itself runs against a real KDC and squid (tests/integration); here only what
// needs no realm. Without SSPI (on Windows) Negotiate is GSSAPI's, as on Linux.
TEST(NegotiateAuthenticationTest, MissingLibrarySaysSo) {
  const std::string saved = GssapiLibraryName;
  const std::string saved_sspi = SspiLibraryName;
  GssapiLibraryName = "libgssapi-missing.so.9";
  SspiLibraryName = "secur32-missing.dll";
  TNegotiateAuthentication auth;
  auth.RequestHost = "proxy.example";
  auth.SetChallenge(Lines({"Negotiate", "Basic realm=\"x\""}));
  try {
    auth.NextAction();
    ADD_FAILURE() << "no error";
  } catch (const EGssapiError& error) {
    EXPECT_NE(error.Message().find("Kerberos (GSSAPI) is not available"), std::string::npos);
  }
  EXPECT_NE(TNegotiateAuthentication::Class().Missing(auth.Challenges()[0], "user"), "");
  GssapiLibraryName = saved;
  SspiLibraryName = saved_sspi;
}

TEST(NegotiateAuthenticationTest, NoNegotiateChallengeGivesUp) {
  TNegotiateAuthentication auth;
  auth.SetChallenge(Lines({"Basic realm=\"x\""}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);
  // Giving up leaves no credential to send.
  EXPECT_EQ(auth.CredentialValue(), "");
}

}  // namespace
}  // namespace proxytest
