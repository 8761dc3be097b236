#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace proxytest {

// The secrets of one run (the access token, the proxy password, their Basic credentials) and
// the forms in which a server may send them back: as given, form- or URL-encoded with
// upper- or lower-case hexadecimal, HTML-escaped. Apply replaces every occurrence of any of
// them, so a trace line or an error page that reflects a query or a header shows "****"
// instead. Shown texts go through it wherever they came from: nothing a server sends is
// trusted to leave the secrets out.
class TSecretMask {
 public:
  // Adds a secret and its encoded forms; an empty one is ignored.
  void Add(std::string_view secret);
  // Adds the Basic credentials "user:password" in Base64, as a Proxy-Authorization value
  // carries them (nothing when the password is empty).
  void AddBasicCredentials(std::string_view user, std::string_view password);

  std::string Apply(std::string_view text) const;
  bool Empty() const { return forms_.empty(); }

 private:
  void AddForm(std::string form);

  std::vector<std::string> forms_;  // longest first, so a longer form is never cut by a shorter
};

}  // namespace proxytest
