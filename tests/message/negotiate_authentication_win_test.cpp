// Negotiate through SSPI, run under Wine. Windows wraps the mechanism's token in SPNEGO (a
// GSS-API initial context token, first byte 0x60); Wine's Negotiate sends raw NTLMSSP. The code
// passes SSPI's token as it is, so both are accepted here.
#include <gtest/gtest.h>

#include "crypto/security_context.h"
#include "message/auth_registry.h"
#include "message/base64.h"
#include "message/negotiate_authentication.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using test::Lines;

bool IsSpnegoOrNtlmssp(const std::string& token) {
  return (!token.empty() && token[0] == '\x60') || token.rfind(std::string("NTLMSSP\0", 8), 0) == 0;
}

TEST(SspiNegotiateTest, TypedCredentialsGiveAToken) {
  TNegotiateAuthentication auth;
  auth.RequestHost = "proxy.example";
  auth.SetCredentialUser("CORP\\alice");
  auth.SetCredentialPassword("s3cret");
  auth.SetChallenge(Lines({"Negotiate"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  const std::string value = auth.CredentialValue();
  ASSERT_EQ(value.rfind("Negotiate ", 0), 0u) << value;
  EXPECT_TRUE(IsSpnegoOrNtlmssp(DecodeBase64(value.substr(10)))) << value;
  EXPECT_EQ(auth.LoggedOnUser(), "");
}

// Without a user name SSPI is asked for the logged-on user's own credentials. Wine's user has
// neither a Kerberos ticket nor a domain, so its Negotiate has none (SEC_E_NO_CREDENTIALS at the
// first step); a Windows domain member answers with its ticket.
TEST(SspiNegotiateTest, WithoutAUserNameTheLoggedOnUsersLoginIsAskedFor) {
  ASSERT_TRUE(TSecurityContext::SignsOnAsLoggedOnUser(spNegotiate));
  const std::string logged_on = TSecurityContext::LoggedOnUserName();
  ASSERT_FALSE(logged_on.empty());
  // The diagnosis names the same user.
  EXPECT_EQ(SingleSignOnUser(TNegotiateAuthentication::Class()), logged_on);
  EXPECT_EQ(SingleSignOnUser(TBasicAuthentication::Class()), "");
  TNegotiateAuthentication auth;
  auth.RequestHost = "proxy.example";
  auth.SetChallenge(Lines({"Negotiate"}));
  EXPECT_EQ(TNegotiateAuthentication::Class().Missing(auth.Challenges()[0], ""), "");
  try {
    auth.NextAction();
    ADD_FAILURE() << "Wine's Negotiate answered as the logged-on user";
  } catch (const ESecurityContextError& error) {
    EXPECT_EQ(error.Status, 0x8009030Eu);
    EXPECT_EQ(error.Message(), "SSPI could not answer Negotiate as the logged-on user " +
                                   logged_on +
                                   ": no credentials are available in the security package "
                                   "(SEC_E_NO_CREDENTIALS, 0x8009030E).");
  }
}

}  // namespace
}  // namespace proxytest
