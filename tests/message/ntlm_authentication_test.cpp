#include "message/ntlm_authentication.h"

#include <gtest/gtest.h>

#include "crypto/crypto_library.h"
#include "crypto/security_context.h"
#include "message/base64.h"
#include "tests/message/challenge_lines.h"

namespace proxytest {
namespace {

using namespace ntlm;

std::string Hex(std::string_view bytes) {
  return HexLower(bytes);
}

std::string Bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

void Le16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xffff);
  Le16(out, v >> 16);
}

// MS-NLMP section 4.2.4: user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa x 8, time stamp 0, and the server's AV pairs
// MsvAvNbDomainName "Domain" and MsvAvNbComputerName "Server".
const char kTargetInfo[] =
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

std::string ChallengeMessageBytes(uint32_t flags, const std::string& target_info) {
  const std::string name = Utf16Le("Server");
  std::string out("NTLMSSP\0", 8);
  Le32(out, 2);
  Le16(out, name.size()), Le16(out, name.size()), Le32(out, 56);
  Le32(out, flags);
  out += Bytes("0123456789abcdef");
  out.append(8, '\0');
  Le16(out, target_info.size()), Le16(out, target_info.size()), Le32(out, 56 + name.size());
  out += Bytes("060170170000000f");
  out.resize(56);
  return out + name + target_info;
}

TEST(NtlmTest, MsNlmpNtlmV2Vectors) {
  const std::string key = NtOwfV2("Password", "User", "Domain");
  EXPECT_EQ(Hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
  const std::string response = NtV2Response(key, Bytes("0123456789abcdef"), std::string(8, '\xaa'),
                                            std::string(8, '\0'), Bytes(kTargetInfo));
  EXPECT_EQ(Hex(response.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  // The blob: 0101, reserved, time stamp, client challenge, zero, AV pairs, zero.
  EXPECT_EQ(Hex(response.substr(16)),
            "0101000000000000"
            "0000000000000000"
            "aaaaaaaaaaaaaaaa"
            "00000000" +
                std::string(kTargetInfo) + "00000000");
  EXPECT_EQ(Hex(LmV2Response(key, Bytes("0123456789abcdef"), std::string(8, '\xaa'))),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  // NTOWFv1 of "Password" (4.2.2.1.2): the MD4 under NTOWFv2.
  EXPECT_EQ(Hex(HmacMd5(Bytes("a4f49c406510bdcab6824ee7c30fd852"), Utf16Le("USERDomain"))),
            Hex(key));
}

TEST(NtlmTest, AuthenticateMessageLayout) {
  TChallengeMessage challenge;
  ASSERT_TRUE(ParseChallengeMessage(
      ChallengeMessageBytes(0xe28a8233 | kNegotiateTargetInfo, Bytes(kTargetInfo)), challenge));
  EXPECT_EQ(Hex(challenge.ServerChallenge), "0123456789abcdef");
  EXPECT_EQ(challenge.TargetInfo, Bytes(kTargetInfo));
  EXPECT_EQ(challenge.TargetName, Utf16Le("Server"));
  EXPECT_EQ(challenge.Timestamp(), "");

  const std::string message = AuthenticateMessage(challenge, "User", "Domain", "Password",
                                                  std::string(8, '\xaa'), std::string(8, '\0'));
  ASSERT_GE(message.size(), 64u);
  EXPECT_EQ(message.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  auto field = [&](size_t at) {
    const size_t length = uint8_t(message[at]) | uint8_t(message[at + 1]) << 8;
    const size_t offset = uint8_t(message[at + 4]) | uint8_t(message[at + 5]) << 8;
    return message.substr(offset, length);
  };
  EXPECT_EQ(Hex(field(12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(Hex(field(20).substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(field(28), Utf16Le("Domain"));
  EXPECT_EQ(field(36), Utf16Le("User"));
  EXPECT_EQ(field(44), "");
  EXPECT_EQ(field(52), "");
  const uint32_t flags = uint8_t(message[60]) | uint8_t(message[61]) << 8 |
                         uint32_t(uint8_t(message[62])) << 16 |
                         uint32_t(uint8_t(message[63])) << 24;
  EXPECT_TRUE(flags & kNegotiateUnicode);
  EXPECT_TRUE(flags & kNegotiateNtlm);
}

TEST(NtlmTest, ServerTimestampIsUsedAndLmIsZero) {
  std::string info = Bytes("07000800") + Bytes("0102030405060708") + Bytes("00000000");
  TChallengeMessage challenge;
  ASSERT_TRUE(ParseChallengeMessage(
      ChallengeMessageBytes(kNegotiateUnicode | kNegotiateTargetInfo, info), challenge));
  EXPECT_EQ(Hex(challenge.Timestamp()), "0102030405060708");
  const std::string message =
      AuthenticateMessage(challenge, "u", "", "p", std::string(8, '\1'), challenge.Timestamp());
  EXPECT_EQ(message.substr(64, 24), std::string(24, '\0'));
}

TEST(NtlmTest, BadChallengeMessagesAreRefusedWithTheirFault) {
  TChallengeMessage challenge;
  std::string fault;
  EXPECT_FALSE(ParseChallengeMessage("", challenge, &fault));
  EXPECT_EQ(fault, "it is not an NTLM message");
  EXPECT_FALSE(ParseChallengeMessage(std::string(40, 'x'), challenge));
  std::string wrong_type = ChallengeMessageBytes(kNegotiateTargetInfo, Bytes(kTargetInfo));
  wrong_type[8] = 3;
  EXPECT_FALSE(ParseChallengeMessage(wrong_type, challenge, &fault));
  EXPECT_EQ(fault, "it is not a challenge (type 2) message");
  std::string out_of_range = ChallengeMessageBytes(kNegotiateTargetInfo, Bytes(kTargetInfo));
  out_of_range[44] = '\x7f';  // target info offset far past the end
  EXPECT_FALSE(ParseChallengeMessage(out_of_range, challenge, &fault));
  EXPECT_EQ(fault, "its target information lies outside the message");
  // A bad target name offset (squid's fake helper sends one) is only a missing name.
  std::string bad_name = ChallengeMessageBytes(kNegotiateTargetInfo, Bytes(kTargetInfo));
  bad_name[19] = '\xaa';
  ASSERT_TRUE(ParseChallengeMessage(bad_name, challenge));
  EXPECT_EQ(challenge.TargetName, "");
  EXPECT_EQ(challenge.TargetInfo, Bytes(kTargetInfo));
}

TEST(NtlmTest, UserNameForms) {
  std::string domain, user;
  SplitUserName("CORP\\alice", domain, user);
  EXPECT_EQ(domain, "CORP");
  EXPECT_EQ(user, "alice");
  SplitUserName("alice@corp.example", domain, user);
  EXPECT_EQ(domain, "");
  EXPECT_EQ(user, "alice@corp.example");
  SplitUserName("alice", domain, user);
  EXPECT_EQ(domain, "");
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(Utf16Le("\xc3\xa9"), std::string("\xe9\0", 2));  // UTF-8 é
  EXPECT_EQ(Utf16Le("\xe9"), std::string("\xe9\0", 2));      // a lone Latin-1 byte
  EXPECT_EQ(Hex(Utf16Le("\xf0\x9f\x98\x80")), "3dd800de");   // beyond the BMP: a pair
}

using test::Lines;

// The scheme's own NTLMv2, as where the system has no NTLM of its own: on Linux always, on
// Windows when SSPI cannot be loaded (ntlm_authentication_win_test.cpp has SSPI's).
TEST(NtlmAuthenticationTest, HandshakeSteps) {
  struct ScopedMissingSspi {
    const std::string saved = SspiLibraryName;
    ScopedMissingSspi() { SspiLibraryName = "secur32-missing.dll"; }
    ~ScopedMissingSspi() { SspiLibraryName = saved; }
  } missing_sspi;
  ASSERT_FALSE(TSecurityContext::Provided(spNtlm));
  TNTLMAuthentication auth;
  auth.SetChallenge(Lines({"NTLM", "Basic realm=\"x\""}));
  EXPECT_EQ(auth.NextAction(), naAskProgram);
  auth.SetCredentialUser("Domain\\User");
  auth.SetCredentialPassword("Password");
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  const std::string negotiate = auth.CredentialValue();
  ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u);
  EXPECT_EQ(DecodeBase64(negotiate.substr(5)), NegotiateMessage());
  EXPECT_EQ(auth.CredentialValue(), "");  // once per step
  EXPECT_EQ(auth.StepIndex, 1);

  const std::string type2 =
      ChallengeMessageBytes(kNegotiateUnicode | kNegotiateTargetInfo, Bytes(kTargetInfo));
  auth.SetChallenge(Lines({"NTLM " + EncodeText<TEncoderMIME>(type2)}));
  ASSERT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_TRUE(auth.FreeRetry);
  const std::string type3 = DecodeBase64(auth.CredentialValue().substr(5));
  ASSERT_GE(type3.size(), 64u);
  EXPECT_EQ(type3[8], 3);
  EXPECT_EQ(auth.StepIndex, auth.StepCount());

  // A bare challenge after the authenticate message refuses the credentials.
  auth.SetChallenge(Lines({"NTLM"}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);
  auth.Restart();
  EXPECT_EQ(auth.NextAction(), naSendRequest);
  EXPECT_EQ(auth.StepIndex, 1);
  // Garbage in place of a challenge message gives up.
  auth.SetChallenge(Lines({"NTLM AAAA"}));
  EXPECT_EQ(auth.NextAction(), naGiveUp);
}

}  // namespace
}  // namespace proxytest
