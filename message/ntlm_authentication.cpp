#include "message/ntlm_authentication.h"

#include <chrono>
#include <utility>

#include "crypto/crypto_library.h"
#include "crypto/md4.h"
#include "crypto/security_context.h"
#include "message/base64.h"

namespace proxytest {

namespace ntlm {

namespace {

const char kSignature[] = "NTLMSSP";  // with its terminating zero: 8 bytes
constexpr size_t kSignatureSize = 8;
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 11644473600ull;
constexpr size_t kAuthenticateHeaderSize = 64;  // no version, no MIC

void PutLe16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void PutLe32(std::string& out, uint32_t value) {
  PutLe16(out, value & 0xffff);
  PutLe16(out, value >> 16);
}
uint32_t GetLe16(std::string_view in, size_t at) {
  return uint32_t(uint8_t(in[at])) | uint32_t(uint8_t(in[at + 1])) << 8;
}
uint32_t GetLe32(std::string_view in, size_t at) {
  return GetLe16(in, at) | GetLe16(in, at + 2) << 16;
}

// A (length, allocated, offset) field; false when it points outside the message.
bool GetField(std::string_view in, size_t at, std::string& out) {
  const uint32_t length = GetLe16(in, at);
  const uint32_t offset = GetLe32(in, at + 4);
  if (offset > in.size() || length > in.size() - offset) return false;
  out = std::string(in.substr(offset, length));
  return true;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string Utf16Le(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    uint32_t code = byte;
    size_t length = 1;
    if (byte >= 0xc2 && byte <= 0xf4) {
      length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
      uint32_t value = byte & (0x7f >> length);
      bool valid = i + length <= text.size();
      for (size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        valid = (next & 0xc0) == 0x80;
        value = value << 6 | (next & 0x3f);
      }
      if (valid && value <= 0x10ffff) {
        code = value;
      } else {
        length = 1;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      PutLe16(out, 0xd800 | (code >> 10));
      PutLe16(out, 0xdc00 | (code & 0x3ff));
    } else {
      PutLe16(out, code);
    }
    i += length;
  }
  return out;
}

std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain) {
  const std::string nt_hash = Md4(Utf16Le(password));
  return HmacMd5(nt_hash, Utf16Le(UpperAscii(user) + std::string(domain)));
}

std::string NtV2Response(std::string_view response_key, std::string_view server_challenge,
                         std::string_view client_challenge, std::string_view timestamp,
                         std::string_view target_info) {
  // RespType 1, HiRespType 1, six reserved zero bytes.
  std::string blob("\x01\x01\0\0\0\0\0\0", 8);
  blob += timestamp;
  blob += client_challenge;
  blob.append(4, '\0');
  blob += target_info;
  blob.append(4, '\0');
  const std::string proof = HmacMd5(response_key, std::string(server_challenge) + blob);
  return proof + blob;
}

std::string LmV2Response(std::string_view response_key, std::string_view server_challenge,
                         std::string_view client_challenge) {
  return HmacMd5(response_key, std::string(server_challenge) + std::string(client_challenge)) +
         std::string(client_challenge);
}

std::string NegotiateMessage() {
  std::string out(kSignature, kSignatureSize);
  PutLe32(out, 1);
  PutLe32(out, kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm |
                   kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity);
  out.append(16, '\0');  // no domain, no workstation supplied
  return out;
}

std::string TChallengeMessage::Timestamp() const {
  for (size_t at = 0; at + 4 <= TargetInfo.size();) {
    const uint32_t id = GetLe16(TargetInfo, at);
    const uint32_t length = GetLe16(TargetInfo, at + 2);
    if (id == kAvEol || at + 4 + length > TargetInfo.size()) break;
    if (id == kAvTimestamp && length == 8) return TargetInfo.substr(at + 4, 8);
    at += 4 + length;
  }
  return {};
}

bool ParseChallengeMessage(std::string_view bytes, TChallengeMessage& message, std::string* fault) {
  constexpr size_t kMinimumSize = 32;
  constexpr size_t kWithTargetInfo = 48;
  const auto refuse = [fault](const char* why) {
    if (fault != nullptr) *fault = why;
    return false;
  };
  if (bytes.size() < kMinimumSize ||
      bytes.substr(0, kSignatureSize) != std::string_view(kSignature, kSignatureSize)) {
    return refuse("it is not an NTLM message");
  }
  if (GetLe32(bytes, 8) != 2) return refuse("it is not a challenge (type 2) message");
  // Only shown, never used: some servers (squid's fake helper among them) send a bad offset.
  if (!GetField(bytes, 12, message.TargetName)) message.TargetName.clear();
  message.Flags = GetLe32(bytes, 20);
  message.ServerChallenge = std::string(bytes.substr(24, 8));
  message.TargetInfo.clear();
  if (bytes.size() >= kWithTargetInfo && (message.Flags & kNegotiateTargetInfo) != 0 &&
      !GetField(bytes, 40, message.TargetInfo)) {
    return refuse("its target information lies outside the message");
  }
  return true;
}

std::string AuthenticateMessage(const TChallengeMessage& challenge, std::string_view user,
                                std::string_view domain, std::string_view password,
                                std::string_view client_challenge, std::string_view timestamp) {
  const std::string key = NtOwfV2(password, user, domain);
  const std::string nt = NtV2Response(key, challenge.ServerChallenge, client_challenge, timestamp,
                                      challenge.TargetInfo);
  // With the server's own time stamp the LMv2 response is left as zeros.
  const std::string lm = challenge.Timestamp().empty()
                             ? LmV2Response(key, challenge.ServerChallenge, client_challenge)
                             : std::string(24, '\0');
  const bool unicode = (challenge.Flags & kNegotiateUnicode) != 0;
  auto text = [unicode](std::string_view value) {
    return unicode ? Utf16Le(value) : std::string(value);
  };
  const std::string domain_bytes = text(domain);
  const std::string user_bytes = text(user);
  const std::string workstation_bytes;  // the machine's name is not disclosed

  std::string header(kSignature, kSignatureSize);
  PutLe32(header, 3);
  std::string payload;
  auto field = [&](const std::string& value) {
    PutLe16(header, static_cast<uint32_t>(value.size()));
    PutLe16(header, static_cast<uint32_t>(value.size()));
    PutLe32(header, static_cast<uint32_t>(kAuthenticateHeaderSize + payload.size()));
    payload += value;
  };
  field(lm);
  field(nt);
  field(domain_bytes);
  field(user_bytes);
  field(workstation_bytes);
  field(std::string());  // no session key exchange
  uint32_t flags = kNegotiateNtlm | kRequestTarget | kNegotiateAlwaysSign |
                   (unicode ? kNegotiateUnicode : kNegotiateOem);
  flags |= challenge.Flags & (kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo);
  PutLe32(header, flags);
  return header + payload;
}

void SplitUserName(std::string_view name, std::string& domain, std::string& user) {
  const size_t slash = name.find('\\');
  if (slash == std::string_view::npos) {
    domain.clear();
    user = std::string(name);
  } else {
    domain = std::string(name.substr(0, slash));
    user = std::string(name.substr(slash + 1));
  }
}

std::string FileTimeNow() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t ticks =
      (static_cast<uint64_t>(
           std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count()) +
       kFileTimeEpochOffset * 1000000ull) *
      10;
  std::string out;
  PutLe32(out, static_cast<uint32_t>(ticks & 0xffffffffu));
  PutLe32(out, static_cast<uint32_t>(ticks >> 32));
  return out;
}

namespace {

// Into the string in place: a moved short string would leave its characters behind.
void AssignUtf16(std::u16string& out, std::string_view text) {
  std::string bytes = Utf16Le(text);
  out.clear();
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  WipeSecret(bytes);
}

}  // namespace

bool TypedIdentity(const TAuthentication& auth, TSecurityIdentity& identity) {
  const std::string user_name = auth.CredentialUser();
  if (user_name.empty()) return false;
  std::string domain, user;
  SplitUserName(user_name, domain, user);
  AssignUtf16(identity.User, user);
  AssignUtf16(identity.Domain, domain);
  std::string password = auth.CredentialPassword();
  AssignUtf16(identity.Password, password);
  WipeSecret(password);
  return true;
}

}  // namespace ntlm

namespace {
constexpr size_t kClientChallengeBytes = 8;
}

TNTLMAuthentication::TNTLMAuthentication() = default;
TNTLMAuthentication::~TNTLMAuthentication() = default;

const TAuthenticationClass& TNTLMAuthentication::Class() {
  static const TAuthenticationClass kClass{
      "TNTLMAuthentication",
      []() -> std::unique_ptr<TAuthentication> { return std::make_unique<TNTLMAuthentication>(); },
      "NTLM", 3,
      [](const TAuthChallenge&, std::string_view user) -> std::string {
        // Without a user name the system may still answer as the logged-on user.
        return user.empty() && !TSecurityContext::SignsOnAsLoggedOnUser(spNtlm) ? kMissingUserName
                                                                                : "";
      }};
  return kClass;
}

void TNTLMAuthentication::Restart() {
  TAuthentication::Restart();
  StepIndex = 0;
  system_.reset();
  pending_.clear();
}

std::string TNTLMAuthentication::LoggedOnUser() const {
  return system_ ? system_->LoggedOnUser() : std::string();
}

std::string TNTLMAuthentication::CredentialValue() {
  return std::exchange(pending_, std::string());
}

TAuthNextAction TNTLMAuthentication::SendNegotiate() {
  std::string negotiate;
  system_.reset();
  if (TSecurityContext::Provided(spNtlm)) {
    TSecurityIdentity identity;
    const bool typed = ntlm::TypedIdentity(*this, identity);
    system_ = std::make_unique<TSecurityContext>(spNtlm, RequestHost, typed ? &identity : nullptr);
    negotiate = system_->Step({});
  } else {
    negotiate = ntlm::NegotiateMessage();
  }
  pending_ = "NTLM " + EncodeText<TEncoderMIME>(negotiate);
  StepIndex = 1;
  return naSendRequest;
}

TAuthNextAction TNTLMAuthentication::DecideNext() {
  FreeRetry = false;
  ChallengeFault.clear();
  const TAuthChallenge* challenge = OfferedChallenge("NTLM");
  if (challenge == nullptr) return naGiveUp;
  if (CredentialUser().empty() && !TSecurityContext::SignsOnAsLoggedOnUser(spNtlm)) {
    return naAskProgram;
  }
  if (challenge->Token68.empty()) {
    // A bare "NTLM" opens the handshake; after a message of ours it refuses it.
    if (StepIndex != 0) return naGiveUp;
    return SendNegotiate();
  }
  if (StepIndex >= 2) return naGiveUp;
  // Read here whoever answers it, so a malformed challenge is named alike everywhere.
  const std::string bytes = DecodeBase64(challenge->Token68);
  ntlm::TChallengeMessage message;
  if (!ntlm::ParseChallengeMessage(bytes, message, &ChallengeFault)) return naGiveUp;
  std::string authenticate;
  if (system_) {
    authenticate = system_->Step(bytes);
  } else if (TSecurityContext::Provided(spNtlm)) {
    // A challenge before our negotiate belongs to no handshake of the system's: open one.
    return SendNegotiate();
  } else {
    std::string domain, user;
    ntlm::SplitUserName(CredentialUser(), domain, user);
    std::string timestamp = message.Timestamp();
    if (timestamp.empty()) timestamp = ntlm::FileTimeNow();
    authenticate = ntlm::AuthenticateMessage(message, user, domain, CredentialPassword(),
                                             RandomBytes(kClientChallengeBytes), timestamp);
  }
  pending_ = "NTLM " + EncodeText<TEncoderMIME>(authenticate);
  StepIndex = 2;
  FreeRetry = true;
  return naSendRequest;
}

}  // namespace proxytest
