#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message/auth_challenge.h"
#include "message/authentication.h"
#include "platform/exception.h"

// The process-wide registry that maps a challenge's scheme name to its class, and the choice of
// the scheme to answer with. It sits above the schemes so that it can hold the built-in ones
// from its first use on, while the schemes know only the abstract TAuthentication.
namespace proxytest {

// Raised by RegisterAuthScheme for a name already registered.
class EAlreadyRegisteredAuthenticationMethod : public EException {
 public:
  using EException::EException;
};

// A registry entry: the class registered under a name.
class TAuthListObject {
 public:
  explicit TAuthListObject(const TAuthenticationClass& scheme_class) : Class(&scheme_class) {}
  const TAuthenticationClass* Class;
};

// Adds name -> class. Raises EAlreadyRegisteredAuthenticationMethod when the name (without
// regard to case) is registered already.
void RegisterAuthScheme(std::string_view name, const TAuthenticationClass& scheme_class);
// The class registered under name (without regard to case), nullptr when none.
const TAuthenticationClass* FindAuthScheme(std::string_view name);

// "DOMAIN\name" of the logged-on user whose own login answers scheme when no user name is
// given (NTLM and Negotiate through SSPI on Windows: single sign-on); "" for the other schemes,
// and everywhere the system has no such login.
std::string SingleSignOnUser(const TAuthenticationClass& scheme);

// The scheme to answer challenges with: of the offered, registered schemes (those allowed, when
// allowed is not empty), the strongest that can be answered now; failing that, the strongest
// that lacks only a user name (the program may supply one); nullptr when none. missing, when
// given, receives one line per offered scheme that cannot be answered: its name and what it
// lacks.
const TAuthenticationClass* SelectAuthScheme(const std::vector<TAuthChallenge>& challenges,
                                             std::string_view user, std::string_view allowed = {},
                                             std::vector<std::string>* missing = nullptr);

}  // namespace proxytest
