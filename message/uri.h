#pragma once

#include <string>
#include <string_view>

#include "platform/enum_set.h"
#include "platform/exception.h"

namespace proxytest {

// Raised by ComposeUri: "Protocol field is empty", "Host field is empty".
class EURIException : public EException {
 public:
  using EException::EException;
};

enum TUriOptionalPart { upUserInfo, upFragment };
using TUriOptionalParts = platform::TSet<TUriOptionalPart>;

// A URL split into its parts by searching for delimiters only: nothing is validated, lower-cased
// or removed (a default port stays). URLs are never encoded or decoded.
class TURI {
 public:
  explicit TURI(std::string_view text = {});

  // Replaces every part; never fails.
  void ParseUri(std::string_view text);
  // protocol "://" [user [":" password] "@"] host [":" port] path document query ["#" fragment].
  // Raises EURIException when the protocol, then the host, is empty.
  std::string ComposeUri(TUriOptionalParts options) const;
  // Stores the full composition in UriText and returns the one without user info and fragment.
  std::string PlainUri();

  // The form-value encoder: blank -> "+", letters and digits kept, every other byte "%XX".
  static std::string EscapeParamValue(std::string_view text);
  // Turns every "\" into "/".
  static void NormalizeSlashes(std::string& text);

  std::string DocumentPart;
  std::string ProtocolPart;
  std::string UriText;
  std::string PortPart;
  std::string PathPart;
  std::string HostPart;
  std::string FragmentPart;
  std::string UserPart;
  std::string PasswordPart;
  std::string QueryPart;

 private:
  // Sets DocumentPart and QueryPart from the rest of the text and returns the position (1-based,
  // 0 when none) of the last "/" before the query.
  int32_t SplitPathRest(const std::string& rest);
};

}  // namespace proxytest
