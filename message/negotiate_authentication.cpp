#include "message/negotiate_authentication.h"

#include <utility>

#include "crypto/security_context.h"
#include "message/base64.h"
#include "message/ntlm_authentication.h"

namespace proxytest {

TNegotiateAuthentication::TNegotiateAuthentication() = default;
TNegotiateAuthentication::~TNegotiateAuthentication() = default;

const TAuthenticationClass& TNegotiateAuthentication::Class() {
  static const TAuthenticationClass kClass{
      "TNegotiateAuthentication",
      []() -> std::unique_ptr<TAuthentication> {
        return std::make_unique<TNegotiateAuthentication>();
      },
      "Negotiate", 4,
      [](const TAuthChallenge&, std::string_view) -> std::string {
        return TSecurityContext::UnavailableReason(spNegotiate);
      }};
  return kClass;
}

void TNegotiateAuthentication::Restart() {
  TAuthentication::Restart();
  StepIndex = 0;
  context_.reset();
  pending_.clear();
}

std::string TNegotiateAuthentication::LoggedOnUser() const {
  return context_ ? context_->LoggedOnUser() : std::string();
}

std::string TNegotiateAuthentication::CredentialValue() {
  return std::exchange(pending_, std::string());
}

TAuthNextAction TNegotiateAuthentication::DecideNext() {
  FreeRetry = false;
  const TAuthChallenge* challenge = OfferedChallenge("Negotiate");
  if (challenge == nullptr) return naGiveUp;
  std::string server_token;
  if (!challenge->Token68.empty()) {
    server_token = DecodeBase64(challenge->Token68);
    if (server_token.empty()) return naGiveUp;
  }
  if (context_) {
    // A bare challenge after our token refuses it; a token continues the handshake.
    if (server_token.empty() || context_->Complete()) return naGiveUp;
    FreeRetry = true;
  } else {
    TSecurityIdentity identity;
    const bool typed = ntlm::TypedIdentity(*this, identity);
    context_ =
        std::make_unique<TSecurityContext>(spNegotiate, RequestHost, typed ? &identity : nullptr);
    server_token.clear();  // a token before ours belongs to no context of ours
  }
  const std::string token = context_->Step(server_token);
  if (token.empty()) return naGiveUp;
  pending_ = "Negotiate " + EncodeText<TEncoderMIME>(token);
  StepIndex = 1;
  return naSendRequest;
}

}  // namespace proxytest
