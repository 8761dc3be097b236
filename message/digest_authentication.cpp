#include "message/digest_authentication.h"

#include <cstdio>

#include "crypto/crypto_library.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// RFC 7616, section 3.3: the cnonce carries at least 64 bits of randomness; 128 are used.
constexpr size_t kClientNonceBytes = 16;

// "MD5-sess" ends in the five characters "-sess" and matches; a bare "-sess" is too short to
// match.
bool IsSession(const std::string& algorithm) {
  return algorithm.size() > 5 &&
         platform::SameText(algorithm.substr(algorithm.size() - 5), "-sess");
}

// Everything without the SHA-256 prefix maps to MD5, so names must pass SupportsAlgorithm first.
TDigestKind KindOf(const std::string& algorithm) {
  return platform::StartsText("SHA-256", algorithm) ? TDigestKind::dkSHA256 : TDigestKind::dkMD5;
}

// The offered qop values, comma-separated inside the quoted parameter.
bool Offers(const std::string& qop_list, std::string_view wanted) {
  std::string rest = qop_list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string item = platform::Trim(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    // Whole items are compared, so a list holding only "auth-int" does not count as offering
    // "auth".
    if (platform::SameText(item, wanted)) return true;
  }
  return false;
}

}  // namespace

const TAuthenticationClass& TDigestAuthentication::Class() {
  static const TAuthenticationClass kClass{
      "TDigestAuthentication",
      []() -> std::unique_ptr<TAuthentication> {
        return std::make_unique<TDigestAuthentication>();
      },
      "Digest", 2,
      [](const TAuthChallenge& challenge, std::string_view user) -> std::string {
        // The nonce and the algorithm come before the user name: if a challenge that cannot be
        // answered reported only a missing name, SelectAuthScheme would have the program asked for
        // one in vain.
        if (challenge.Param("nonce").empty()) return "a challenge without a nonce";
        const std::string algorithm = challenge.Param("algorithm");
        if (!algorithm.empty() && !SupportsAlgorithm(algorithm)) {
          return "the algorithm " + algorithm + " is not supported";
        }
        return user.empty() ? kMissingUserName : "";
      }};
  return kClass;
}

bool TDigestAuthentication::SupportsAlgorithm(const std::string& algorithm) {
  for (const char* known : {"MD5", "MD5-sess", "SHA-256", "SHA-256-sess"}) {
    if (platform::SameText(algorithm, known)) return true;
  }
  return false;
}

void TDigestAuthentication::Restart() {
  TAuthentication::Restart();
  // Only the step goes back, so the next challenge counts as a first one; the nonce values stay
  // until TakeChallenge replaces them.
  StepIndex = 0;
}

void TDigestAuthentication::TakeChallenge(const TAuthChallenge& challenge) {
  Realm = challenge.Param("realm");
  Nonce = challenge.Param("nonce");
  Opaque = challenge.Param("opaque");
  Algorithm = challenge.HasParam("algorithm") ? challenge.Param("algorithm") : "MD5";
  const std::string qop = challenge.Param("qop");
  // "auth" is preferred because it spares the client from handing over the body for hashing.
  if (Offers(qop, "auth")) {
    Qop = "auth";
  } else if (Offers(qop, "auth-int")) {
    Qop = "auth-int";
  } else {
    Qop.clear();
  }
  ClientNonce = HexLower(RandomBytes(kClientNonceBytes));
  // CredentialValue increments before writing, so the first request with this nonce carries
  // 00000001.
  NonceCount = 0;
}

const TAuthChallenge* TDigestAuthentication::ChosenChallenge() const {
  // RFC 7616, 3.7: the server lists its challenges by preference; the first one the client
  // can answer is taken, one whose algorithm it does not know is passed over.
  for (const TAuthChallenge& challenge : Challenges()) {
    if (!platform::SameText(challenge.Scheme, "Digest") || challenge.Param("nonce").empty()) {
      continue;
    }
    if (!challenge.HasParam("algorithm") || SupportsAlgorithm(challenge.Param("algorithm"))) {
      return &challenge;
    }
  }
  return nullptr;
}

TAuthNextAction TDigestAuthentication::DecideNext() {
  FreeRetry = false;
  const TAuthChallenge* challenge = ChosenChallenge();
  if (challenge == nullptr) return naGiveUp;
  if (CredentialUser().empty()) return naAskProgram;
  // A second challenge refuses the credentials, unless it only says the nonce went stale; a
  // stale nonce counts as a try all the same, so a server that never stops saying so is not
  // answered for ever.
  if (StepIndex >= 1 && !platform::SameText(challenge->Param("stale"), "true")) return naGiveUp;
  TakeChallenge(*challenge);
  StepIndex = 1;
  return naSendRequest;
}

std::string TDigestAuthentication::ResponseFor(const std::string& nc,
                                               const std::string& cnonce) const {
  const TDigestKind kind = KindOf(Algorithm);
  auto h = [kind](const std::string& text) { return HexLower(Digest(kind, text)); };
  std::string ha1 = h(CredentialUser() + ":" + Realm + ":" + CredentialPassword());
  // The session form hashes the hexadecimal text of the first hash, not its raw bytes, together
  // with both nonces.
  if (IsSession(Algorithm)) ha1 = h(ha1 + ":" + Nonce + ":" + cnonce);
  std::string a2 = RequestMethod + ":" + RequestUri;
  if (Qop == "auth-int") a2 += ":" + h(RequestBody);
  const std::string ha2 = h(a2);
  // Without a qop, the count and client nonce are left out of the hash, just as CredentialValue
  // leaves them out of the header.
  if (Qop.empty()) return h(ha1 + ":" + Nonce + ":" + ha2);
  return h(ha1 + ":" + Nonce + ":" + nc + ":" + cnonce + ":" + Qop + ":" + ha2);
}

std::string TDigestAuthentication::CredentialValue() {
  if (Nonce.empty()) return {};
  // Each call uses up a count, so call this once per request written, not to inspect the value.
  ++NonceCount;
  // Eight hexadecimal digits hold any 32-bit count, and the ninth place is for the terminator; a
  // count of 10 becomes 0000000a.
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", NonceCount);
  // Quoting escapes only the header text; ResponseFor hashes the same user name, realm and nonce
  // unescaped. The same nc goes into both the hash and the header, which must agree.
  std::string value = "Digest username=" + QuoteString(CredentialUser()) +
                      ", realm=" + QuoteString(Realm) + ", nonce=" + QuoteString(Nonce) +
                      ", uri=" + QuoteString(RequestUri) + ", algorithm=" + Algorithm +
                      ", response=\"" + ResponseFor(nc, ClientNonce) + "\"";
  if (!Opaque.empty()) value += ", opaque=" + QuoteString(Opaque);
  if (!Qop.empty()) value += ", qop=" + Qop + ", nc=" + nc + ", cnonce=\"" + ClientNonce + "\"";
  return value;
}

}  // namespace proxytest
