// NTLM through SSPI, run under Wine (whose NTLM asks winbind's ntlm_auth for the messages). The
// proxy's side of the handshake is the CLI test's verifying proxy (tests/windows); here, the
// scheme's side: which credentials SSPI is asked for and how a refusal reads.
#include <gtest/gtest.h>

#include "crypto/crypto_library.h"
#include "crypto/security_context.h"
#include "message/base64.h"
#include "message/ntlm_authentication.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using namespace ntlm;

using test::Lines;

void Le16(std::string& out, size_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xffff);
  Le16(out, v >> 16);
}
uint32_t GetLe16(const std::string& in, size_t at) {
  return uint8_t(in[at]) | uint32_t(uint8_t(in[at + 1])) << 8;
}
// A (length, allocated, offset) field of a message.
std::string Field(const std::string& message, size_t at) {
  const uint32_t length = GetLe16(message, at);
  const uint32_t offset = GetLe16(message, at + 4) | GetLe16(message, at + 6) << 16;
  return offset + length <= message.size() ? message.substr(offset, length) : std::string();
}

// A challenge (type 2) with a time stamp in its target information, as servers send today.
std::string ChallengeMessage(const std::string& server_challenge) {
  const std::string name = Utf16Le("PROXY");
  std::string info;
  Le16(info, 2), Le16(info, name.size()), info += name;  // MsvAvNbDomainName
  Le16(info, 7), Le16(info, 8), info += FileTimeNow();   // MsvAvTimestamp
  Le16(info, 0), Le16(info, 0);
  std::string out("NTLMSSP\0", 8);
  Le32(out, 2);
  Le16(out, name.size()), Le16(out, name.size()), Le32(out, 48);
  Le32(out, kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | kNegotiateAlwaysSign |
                kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo);
  out += server_challenge;
  out.append(8, '\0');
  Le16(out, info.size()), Le16(out, info.size()), Le32(out, 48 + name.size());
  return out + name + info;
}

std::string Token(TNTLMAuthentication& auth) {
  const std::string value = auth.CredentialValue();
  EXPECT_EQ(value.rfind("NTLM ", 0), 0u) << value;
  return DecodeBase64(value.substr(5));
}

TEST(SspiNtlmTest, TypedCredentialsGiveAnNtlmV2AnswerFromThePassword) {
  ASSERT_TRUE(TSecurityContext::Provided(spNtlm)) << "secur32.dll offers no NTLM (winbind?)";
  TNTLMAuthentication auth;
  auth.RequestHost = "proxy.example";
  auth.SetCredentialUser("Corp\\Alice");
  auth.SetCredentialPassword("s3cr\xc3\xa9t");  // UTF-8, as the scheme's own NTLMv2 reads it
  auth.SetChallenge(Lines({"NTLM"}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  const std::string negotiate = Token(auth);
  EXPECT_EQ(negotiate.substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
  EXPECT_NE(negotiate, NegotiateMessage()) << "SSPI's message, not the scheme's own";

  const std::string server_challenge = RandomBytes(8);
  auth.SetChallenge(
      Lines({"NTLM " + EncodeText<TEncoderMIME>(ChallengeMessage(server_challenge))}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_TRUE(auth.FreeRetry);
  EXPECT_EQ(auth.LoggedOnUser(), "");
  const std::string authenticate = Token(auth);
  ASSERT_GE(authenticate.size(), 64u);
  EXPECT_EQ(authenticate[8], 3);
  // Wine's ntlm_auth sends the domain upper-cased; NTOWFv2 takes the domain as sent.
  const std::string domain = Field(authenticate, 28) == Utf16Le("CORP") ? "CORP" : "Corp";
  EXPECT_EQ(Field(authenticate, 28), Utf16Le(domain));
  EXPECT_EQ(Field(authenticate, 36), Utf16Le("Alice"));
  // NTProofStr = HMAC-MD5(NTOWFv2, server challenge + blob), the blob being the rest.
  const std::string nt = Field(authenticate, 20);
  ASSERT_GT(nt.size(), 16u);
  const std::string blob = server_challenge + nt.substr(16);
  EXPECT_EQ(nt.substr(0, 16), HmacMd5(NtOwfV2("s3cr\xc3\xa9t", "Alice", domain), blob));
  EXPECT_NE(nt.substr(0, 16), HmacMd5(NtOwfV2("wrong", "Alice", domain), blob));

  // A challenge before any negotiate message belongs to no handshake of SSPI's: one is opened.
  auth.Restart();
  auth.SetChallenge(Lines({"NTLM " + EncodeText<TEncoderMIME>(ChallengeMessage(RandomBytes(8)))}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(Token(auth).substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
  EXPECT_EQ(auth.StepIndex, 1);
  // A malformed challenge is named before SSPI sees it, as the scheme's own code names it.
  auth.SetChallenge(Lines({"NTLM AAAA"}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);
  EXPECT_EQ(auth.ChallengeFault, "it is not an NTLM message");
}

// Without a user name SSPI is asked for the logged-on user's own credentials (no identity),
// which is single sign-on. Wine's logged-on user belongs to no domain: SSPI sends the negotiate
// message, then refuses the challenge with SEC_E_INVALID_TOKEN. On a Windows domain member the
// same handshake answers with the user's authenticate message.
TEST(SspiNtlmTest, WithoutAUserNameTheLoggedOnUsersLoginIsAskedFor) {
  ASSERT_TRUE(TSecurityContext::SignsOnAsLoggedOnUser(spNtlm));
  const std::string logged_on = TSecurityContext::LoggedOnUserName();
  EXPECT_NE(logged_on.find('\\'), std::string::npos) << logged_on;
  TNTLMAuthentication auth;
  auth.RequestHost = "proxy.example";
  auth.SetChallenge(Lines({"NTLM"}));
  EXPECT_EQ(TNTLMAuthentication::Class().Missing(auth.Challenges()[0], ""), "");
  ASSERT_EQ(auth.NextAction(), naSendRequest) << "not naAskProgram: no user name is needed";
  EXPECT_EQ(Token(auth).substr(0, 12), std::string("NTLMSSP\0\1\0\0\0", 12));
  EXPECT_EQ(auth.LoggedOnUser(), logged_on);

  auth.SetChallenge(Lines({"NTLM " + EncodeText<TEncoderMIME>(ChallengeMessage(RandomBytes(8)))}));
  try {
    auth.NextAction();
    ADD_FAILURE() << "Wine's SSPI answered as the logged-on user";
  } catch (const ESecurityContextError& error) {
    EXPECT_EQ(error.Status, 0x80090308u);
    EXPECT_EQ(error.Message(), "SSPI could not answer NTLM as the logged-on user " + logged_on +
                                   ": the token is invalid (SEC_E_INVALID_TOKEN, 0x80090308).");
  }
}

}  // namespace
}  // namespace proxytest
