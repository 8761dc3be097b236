#include "crypto/security_context.h"

#include "crypto/gssapi_library.h"

// Linux: Negotiate is Kerberos through GSSAPI from the ticket cache; NTLM is the scheme's own.
namespace proxytest {

struct TSecurityContext::TState {
  std::unique_ptr<TGssapiContext> gssapi;
  std::string logged_on_user;  // GSSAPI answers from a ticket, not as a logged-on user
};

TSecurityContext::TSecurityContext(TSecurityPackage package, std::string_view host,
                                   const TSecurityIdentity*)
    : state_(std::make_unique<TState>()) {
  if (package != spNegotiate) {
    throw ESecurityContextError("NTLM is not provided by this system.", 0);
  }
  state_->gssapi = std::make_unique<TGssapiContext>("HTTP@" + std::string(host));
}

TSecurityContext::~TSecurityContext() = default;

std::string TSecurityContext::Step(std::string_view server_token) {
  return state_->gssapi->Step(server_token);
}

bool TSecurityContext::Complete() const {
  return state_->gssapi->Complete();
}

const std::string& TSecurityContext::LoggedOnUser() const {
  return state_->logged_on_user;
}

bool TSecurityContext::Provided(TSecurityPackage package) {
  return package == spNegotiate;
}

bool TSecurityContext::SignsOnAsLoggedOnUser(TSecurityPackage) {
  return false;
}

std::string TSecurityContext::UnavailableReason(TSecurityPackage package) {
  return package == spNegotiate ? GssapiUnavailableReason() : std::string();
}

std::string TSecurityContext::LoggedOnUserName() {
  return {};
}

}  // namespace proxytest
