/*
 * Keeps the process-wide list of authentication schemes, picks the one to answer a set of
 * challenges with, and holds the state shared by scheme objects along with the Basic scheme.
 * SelectAuthScheme looks up each challenge's scheme in the registry and asks its class record what
 * is missing. A scheme object takes the header lines through SetChallenge, chooses the next action
 * in DecideNext and builds the header value in CredentialValue. User name, password and Basic's
 * challenge parameters share one list, SchemeParams. A mutex guards the registry, but not the
 * scheme objects.
 */
#include "message/authentication.h"

#include <mutex>
#include <utility>
#include <vector>

#include "message/base64.h"
#include "message/digest_authentication.h"
#include "message/negotiate_authentication.h"
#include "message/ntlm_authentication.h"
#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// The process-wide registry, in registration order. It is built on first use with "Basic" in
// it, so the scheme is there before any caller can look for it, whatever the order of start-up.
class TAuthRegistry {
 public:
  // Fills entries_ without the mutex: the object is a function-local static, which other threads
  // cannot reach until its constructor has returned.
  TAuthRegistry() {
    for (const TAuthenticationClass* scheme :
         {&TBasicAuthentication::Class(), &TDigestAuthentication::Class(),
          &TNTLMAuthentication::Class(), &TNegotiateAuthentication::Class()}) {
      entries_.emplace_back(scheme->SchemeName, TAuthListObject(*scheme));
    }
  }

  void Register(std::string_view name, const TAuthenticationClass& scheme_class) {
    // The check and the insertion share one lock, so two threads registering the same name cannot
    // both pass the check.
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
    // Returns the class pointer, not the entry: a later Register may reallocate entries_ and leave
    // an entry's address dangling.
    return entry == nullptr ? nullptr : entry->Class;
  }

 private:
  // The caller must hold mutex_. Register and Lookup already do, and std::mutex cannot be locked
  // twice by one thread.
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

// The registry stores only the address of scheme_class, so that object must outlive every later
// lookup.
void RegisterAuthScheme(std::string_view name, const TAuthenticationClass& scheme_class) {
  Registry().Register(name, scheme_class);
}

const TAuthenticationClass* FindAuthScheme(std::string_view name) {
  return Registry().Lookup(name);
}

std::string DecodeBase64(std::string_view text) {
  platform::TStringStream out;
  try {
    TDecoderMIME decoder;
    decoder.DecodeInto(text, out);
  } catch (const EException&) {
    // A rejected text gives the same result as an empty one; a caller that must tell them apart
    // has to check text itself.
    return {};
  }
  return out.DataString();
}

const TAuthenticationClass* SelectAuthScheme(const std::vector<TAuthChallenge>& challenges,
                                             std::string_view user, std::string_view allowed,
                                             std::vector<std::string>* missing) {
  // With a user name, Basic (strength 1) and Digest (2) both count as answerable and Digest wins;
  // if the Digest challenge has no nonce, Basic wins. Without a user name, both can only become
  // askable, and Digest wins again.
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
      // The comparison is strict, so of two schemes with equal strength the one offered first is
      // kept.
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

TAuthentication::TAuthentication() : scheme_params_(std::make_unique<THeaderList>()) {}

TAuthentication::~TAuthentication() = default;

std::string TAuthentication::CredentialUser() const {
  return scheme_params_->LookupValue("username");
}

void TAuthentication::SetCredentialUser(std::string_view value) {
  scheme_params_->StoreValue("Username", value);
}

std::string TAuthentication::CredentialPassword() const {
  return scheme_params_->LookupValue("password");
}

void TAuthentication::SetCredentialPassword(std::string_view value) {
  scheme_params_->StoreValue("Password", value);
}

void TAuthentication::SetChallenge(const platform::TStringList& lines) {
  if (!challenge_lines_) challenge_lines_ = std::make_unique<THeaderList>();
  challenge_lines_->Assign(lines);
  // The raw lines serve ChallengeFor and the parsed form serves OfferedChallenge, so both must be
  // replaced together.
  challenges_ = ParseChallenges(lines);
}

std::string TAuthentication::ChallengeFor(std::string_view scheme) const {
  if (!challenge_lines_) return {};
  for (int32_t i = 0; i < challenge_lines_->Count(); ++i) {
    const std::string& line = (*challenge_lines_)[i];
    // TextPos counts from 1, so 1 means the line starts with the scheme; a scheme named later in
    // the line does not match.
    if (TextPos(scheme, line) == 1) return line;
  }
  return {};
}

TBasicAuthentication::TBasicAuthentication() {
  StepIndex = 0;
}

const TAuthenticationClass& TBasicAuthentication::Class() {
  static const TAuthenticationClass kClass{
      "TBasicAuthentication",
      []() -> std::unique_ptr<TAuthentication> { return std::make_unique<TBasicAuthentication>(); },
      "Basic", 1,
      [](const TAuthChallenge&, std::string_view user) -> std::string {
        // Only the user name is required; an empty password still counts as answerable.
        return user.empty() ? kMissingUserName : "";
      }};
  return kClass;
}

void TBasicAuthentication::Restart() {
  TAuthentication::Restart();
  StepIndex = 0;
}

std::string TBasicAuthentication::CredentialValue() {
  return "Basic " + EncodeText<TEncoderMIME>(CredentialUser() + ":" + CredentialPassword());
}

TAuthNextAction TBasicAuthentication::DecideNext() {
  std::string rest = ChallengeFor("Basic");
  TakeToken(rest, " ");
  while (!rest.empty()) {
    std::string parameter = TakeToken(rest, ", ");
    const size_t equals = parameter.find('=');
    // Only the first '=' is replaced, so a value that itself contains '=' keeps it.
    if (equals != std::string::npos) parameter.replace(equals, 1, SchemeParams().PairSeparator);
    SchemeParams().Add(parameter);
  }

  const std::string realm = SchemeParams().LookupValue("realm");
  // Drops the first and last characters, which are the quotes of a quoted value: "x" with its
  // quotes has size 3 and yields x. Fewer than two characters yield an empty realm.
  RealmText = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : std::string();

  // StepIndex is read here but not advanced; Restart sets it back to 0.
  switch (StepIndex) {
    case 0:
      return CredentialUser().empty() ? naAskProgram : naSendRequest;
    case 1:
      return naGiveUp;
    default:
      return naSendRequest;
  }
}

}  // namespace proxytest
