#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "message/authentication.h"

// NTLM over HTTP (MS-NLMP), NTLMv2 only: negotiate, challenge and authenticate on one kept
// connection. LM and NTLMv1 responses are never computed. User names are "DOMAIN\user",
// "user@domain" (sent whole as the user name with no domain, as for any UPN) or "user".
// Where the system answers NTLM itself (SSPI on Windows) its messages are sent instead, with
// the typed credentials or, without a user name, the logged-on user's own login.
namespace proxytest {

class TSecurityContext;
struct TSecurityIdentity;

// The wire pieces, each testable against the published examples.
namespace ntlm {

constexpr uint32_t kNegotiateUnicode = 0x00000001;
constexpr uint32_t kNegotiateOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNegotiateNtlm = 0x00000200;
constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kNegotiateTargetInfo = 0x00800000;

// Text as UTF-16LE: UTF-8 sequences are decoded, any other byte is taken as Latin-1.
std::string Utf16Le(std::string_view text);
// NTOWFv2: HMAC-MD5 under MD4(UTF-16LE(password)) of UTF-16LE(upper-case user + domain).
std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain);
// The NTLMv2 response: NTProofStr followed by the client's blob (time stamp, client
// challenge, the server's target information).
std::string NtV2Response(std::string_view response_key, std::string_view server_challenge,
                         std::string_view client_challenge, std::string_view timestamp,
                         std::string_view target_info);
// The LMv2 response: 16 bytes of HMAC and the client challenge.
std::string LmV2Response(std::string_view response_key, std::string_view server_challenge,
                         std::string_view client_challenge);

// The NEGOTIATE_MESSAGE the client opens with.
std::string NegotiateMessage();

// What the client reads from a CHALLENGE_MESSAGE.
struct TChallengeMessage {
  uint32_t Flags = 0;
  std::string ServerChallenge;  // 8 bytes
  std::string TargetName;       // raw, as encoded by the server
  std::string TargetInfo;       // the AV pairs, raw
  // The MsvAvTimestamp pair's 8 bytes; "" when the server sent none.
  std::string Timestamp() const;
};
// False for bytes that are not a well-formed CHALLENGE_MESSAGE; fault, when given, then says
// what is wrong with them.
bool ParseChallengeMessage(std::string_view bytes, TChallengeMessage& message,
                           std::string* fault = nullptr);

// The AUTHENTICATE_MESSAGE for a challenge, with the client challenge and time stamp given
// (the scheme draws them from the random generator and the clock).
std::string AuthenticateMessage(const TChallengeMessage& challenge, std::string_view user,
                                std::string_view domain, std::string_view password,
                                std::string_view client_challenge, std::string_view timestamp);

// "DOMAIN\user" -> ("DOMAIN", "user"); "user@domain" and "user" -> ("", as given).
void SplitUserName(std::string_view name, std::string& domain, std::string& user);
// Now as a Windows FILETIME (100 ns since 1601), 8 bytes little-endian.
std::string FileTimeNow();
// A scheme's typed credentials for the system's own NTLM or Negotiate: the user name split as
// above, the text as UTF-16 as Utf16Le reads it; every passing copy of the password is wiped.
// False, and identity untouched, when no user name is given.
bool TypedIdentity(const TAuthentication& auth, TSecurityIdentity& identity);

}  // namespace ntlm

class TNTLMAuthentication : public TAuthentication {
 public:
  TNTLMAuthentication();
  ~TNTLMAuthentication() override;

  static const TAuthenticationClass& Class();

  // 1: negotiate sent; 2: authenticate sent.
  int32_t StepCount() const override { return 2; }
  void Restart() override;
  // The message of the current step, once: the next request on the same connection carries
  // nothing (NTLM authenticates the connection).
  std::string CredentialValue() override;
  bool KeepsConnection() const override { return true; }
  std::string SchemeName() const override { return "NTLM"; }
  std::string LoggedOnUser() const override;

 protected:
  // Raises ESecurityContextError when the system's NTLM refuses the credentials or the
  // challenge.
  TAuthNextAction DecideNext() override;

 private:
  // Opens the handshake: the negotiate message, the system's or the scheme's own.
  TAuthNextAction SendNegotiate();

  std::unique_ptr<TSecurityContext> system_;  // the system's handshake, where it has NTLM
  std::string pending_;
};

}  // namespace proxytest
