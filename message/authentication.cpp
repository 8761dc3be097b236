#include "message/authentication.h"

#include <vector>

#include "message/base64.h"
#include "message/text_helpers.h"

namespace proxytest {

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
