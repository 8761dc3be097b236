#include "message/auth_registry.h"

#include <mutex>
#include <utility>

#include "crypto/security_context.h"
#include "message/digest_authentication.h"
#include "message/negotiate_authentication.h"
#include "message/ntlm_authentication.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// The process-wide registry, in registration order. It is built on first use with "Basic" in
// it, so the scheme is there before any caller can look for it, whatever the order of start-up.
class TAuthRegistry {
 public:
  TAuthRegistry() {
    for (const TAuthenticationClass* scheme :
         {&TBasicAuthentication::Class(), &TDigestAuthentication::Class(),
          &TNTLMAuthentication::Class(), &TNegotiateAuthentication::Class()}) {
      entries_.emplace_back(scheme->SchemeName, TAuthListObject(*scheme));
    }
  }

  void Register(std::string_view name, const TAuthenticationClass& scheme_class) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const TAuthListObject* existing = Find(name)) {
      throw EAlreadyRegisteredAuthenticationMethod(
          platform::Format("This authentication method is already registered with class name %s.",
                           existing->Class->ClassName));
    }
    entries_.emplace_back(std::string(name), TAuthListObject(scheme_class));
  }

  const TAuthenticationClass* Lookup(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TAuthListObject* entry = Find(name);
    return entry == nullptr ? nullptr : entry->Class;
  }

 private:
  const TAuthListObject* Find(std::string_view name) const {
    for (const auto& [registered, entry] : entries_) {
      if (platform::SameText(registered, name)) return &entry;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, TAuthListObject>> entries_;
};

TAuthRegistry& Registry() {
  static TAuthRegistry registry;
  return registry;
}

}  // namespace

void RegisterAuthScheme(std::string_view name, const TAuthenticationClass& scheme_class) {
  Registry().Register(name, scheme_class);
}

const TAuthenticationClass* FindAuthScheme(std::string_view name) {
  return Registry().Lookup(name);
}

std::string SingleSignOnUser(const TAuthenticationClass& scheme) {
  TSecurityPackage package;
  if (&scheme == &TNTLMAuthentication::Class()) {
    package = spNtlm;
  } else if (&scheme == &TNegotiateAuthentication::Class()) {
    package = spNegotiate;
  } else {
    return {};
  }
  return TSecurityContext::SignsOnAsLoggedOnUser(package) ? TSecurityContext::LoggedOnUserName()
                                                          : std::string();
}

const TAuthenticationClass* SelectAuthScheme(const std::vector<TAuthChallenge>& challenges,
                                             std::string_view user, std::string_view allowed,
                                             std::vector<std::string>* missing) {
  const TAuthenticationClass* answerable = nullptr;
  const TAuthenticationClass* askable = nullptr;
  for (const TAuthChallenge& challenge : challenges) {
    const TAuthenticationClass* scheme = FindAuthScheme(challenge.Scheme);
    if (scheme == nullptr ||
        (!allowed.empty() && !platform::SameText(allowed, scheme->SchemeName))) {
      continue;
    }
    const std::string lacks = scheme->Missing ? scheme->Missing(challenge, user) : std::string();
    if (lacks.empty()) {
      if (answerable == nullptr || scheme->Strength > answerable->Strength) answerable = scheme;
      continue;
    }
    if (missing != nullptr) missing->push_back(std::string(scheme->SchemeName) + ": " + lacks);
    if (lacks == kMissingUserName && (askable == nullptr || scheme->Strength > askable->Strength)) {
      askable = scheme;
    }
  }
  return answerable != nullptr ? answerable : askable;
}

}  // namespace proxytest
