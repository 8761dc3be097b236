#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message/auth_challenge.h"
#include "message/header_list.h"
#include "platform/component.h"
#include "platform/exception.h"
#include "platform/string_list.h"

// The abstract authentication scheme that answers an HTTP challenge, the class record every
// scheme describes itself by, and Basic. The registry of schemes is message/auth_registry.h.
namespace proxytest {

enum TAuthNextAction {
  naAskProgram,   // credentials are missing: the program must supply them
  naSendRequest,  // send the request again with CredentialValue
  naGiveUp        // authentication failed
};

class TAuthentication;

// A scheme class: its name (for messages), how to create an object of it, the scheme's name
// as challenges give it, its strength (a stronger scheme is preferred when several are
// offered), and what is missing to answer a challenge of it ("" when nothing is).
struct TAuthenticationClass {
  const char* ClassName;
  std::unique_ptr<TAuthentication> (*Create)();
  const char* SchemeName;
  int32_t Strength;
  std::string (*Missing)(const TAuthChallenge& challenge, std::string_view user);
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
  // The credentials sign the request's body, so the client must hand it over in RequestBody.
  virtual bool SignsRequestBody() const { return false; }

  std::string CredentialUser() const;
  virtual void SetCredentialUser(std::string_view value);
  std::string CredentialPassword() const;
  virtual void SetCredentialPassword(std::string_view value);

  // Replaces the challenge lines by a copy of lines, and reads their challenges.
  void SetChallenge(const platform::TStringList& lines);
  // Every challenge of the lines last given to SetChallenge.
  const std::vector<TAuthChallenge>& Challenges() const { return challenges_; }
  // The first of them for scheme (without regard to case), nullptr when none.
  const TAuthChallenge* OfferedChallenge(std::string_view scheme) const {
    return FindChallenge(challenges_, scheme);
  }
  // The first challenge line that begins with scheme (exact case); "" when none.
  std::string ChallengeFor(std::string_view scheme) const;

  THeaderList& SchemeParams() { return *scheme_params_; }
  const THeaderList& SchemeParams() const { return *scheme_params_; }
  // Null until the first SetChallenge.
  const THeaderList* ChallengeLines() const { return challenge_lines_.get(); }

  // The scheme's name as challenges give it ("Basic", "Digest", ...).
  virtual std::string SchemeName() const = 0;
  // "DOMAIN\name" of the logged-on user whose own login answers the challenge (single sign-on
  // on Windows); "" when typed credentials do, or none.
  virtual std::string LoggedOnUser() const { return {}; }

  int32_t StepIndex = 0;
  // Set by the client before NextAction and before each request is written: the request's
  // method word, its target as sent on the request line, the host the credentials are for
  // (the proxy, or the origin), and the body as sent (only for a scheme that signs it).
  std::string RequestMethod;
  std::string RequestUri;
  std::string RequestHost;
  std::string RequestBody;
  // Set by the last NextAction: the challenge answered was a step of a handshake, not a
  // refusal, so the try does not count against the client's retry limit.
  bool FreeRetry = false;
  // Set by the last NextAction when it gave up on a challenge it could not read: what is wrong
  // with it ("" otherwise).
  std::string ChallengeFault;

 protected:
  virtual TAuthNextAction DecideNext() = 0;

 private:
  std::unique_ptr<THeaderList> scheme_params_;
  std::unique_ptr<THeaderList> challenge_lines_;
  std::vector<TAuthChallenge> challenges_;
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
  std::string SchemeName() const override { return "Basic"; }

  std::string RealmText;

 protected:
  TAuthNextAction DecideNext() override;
};

// Bytes of a Base64 text; "" for a text that is not Base64.
std::string DecodeBase64(std::string_view text);

// What a scheme misses when only the user name is: the program may still be asked for it.
inline constexpr const char kMissingUserName[] = "no user name";

}  // namespace proxytest
