#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "message/header_list.h"
#include "platform/component.h"
#include "platform/exception.h"
#include "platform/string_list.h"

// Authentication schemes that answer an HTTP challenge, and the process-wide registry that maps
// a challenge's scheme name to its class. "Basic" is registered before the first use.
namespace proxytest {

enum TAuthNextAction {
  naAskProgram,   // credentials are missing: the program must supply them
  naSendRequest,  // send the request again with CredentialValue
  naGiveUp        // authentication failed
};

class TAuthentication;

// A scheme class: its name (for messages) and how to create an object of it.
struct TAuthenticationClass {
  const char* ClassName;
  std::unique_ptr<TAuthentication> (*Create)();
};

// Raised by RegisterAuthScheme for a name already registered.
class EAlreadyRegisteredAuthenticationMethod : public EException {
 public:
  using EException::EException;
};

// The abstract scheme: credentials and parsed parameters in SchemeParams ("Username",
// "Password" and the challenge's parameters), the received challenge lines, and the step.
class TAuthentication : public platform::TPersistent {
 public:
  TAuthentication();
  ~TAuthentication() override;

  // What the client should do next.
  TAuthNextAction NextAction() { return DecideNext(); }
  virtual int32_t StepCount() const { return 0; }
  virtual void Restart() {}
  // The value of the "Authorization" or "Proxy-Authorization" header.
  virtual std::string CredentialValue() = 0;
  virtual bool KeepsConnection() const = 0;

  std::string CredentialUser() const;
  virtual void SetCredentialUser(std::string_view value);
  std::string CredentialPassword() const;
  virtual void SetCredentialPassword(std::string_view value);

  // Replaces the challenge lines by a copy of lines.
  void SetChallenge(const platform::TStringList& lines);
  // The first challenge line that begins with scheme (exact case); "" when none.
  std::string ChallengeFor(std::string_view scheme) const;

  THeaderList& SchemeParams() { return *scheme_params_; }
  const THeaderList& SchemeParams() const { return *scheme_params_; }
  // Null until the first SetChallenge.
  const THeaderList* ChallengeLines() const { return challenge_lines_.get(); }

  int32_t StepIndex = 0;

 protected:
  virtual TAuthNextAction DecideNext() = 0;

 private:
  std::unique_ptr<THeaderList> scheme_params_;
  std::unique_ptr<THeaderList> challenge_lines_;
};

// Basic authentication (RFC 7617): "Basic " and the Base64 form of "user:password".
class TBasicAuthentication : public TAuthentication {
 public:
  TBasicAuthentication();

  static const TAuthenticationClass& Class();

  int32_t StepCount() const override { return 1; }
  void Restart() override;
  std::string CredentialValue() override;
  bool KeepsConnection() const override { return false; }

  std::string RealmText;

 protected:
  TAuthNextAction DecideNext() override;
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

}  // namespace proxytest
