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

  // The target a reference leads to from this URL, resolved as RFC 3986 (5.2) does: a scheme
  // is one only before the first "/", "?" or "#"; "//host/path" keeps only this URL's scheme;
  // "?q" keeps this path and document; an empty reference is this URL; "." and ".." segments
  // are removed; the fragment is dropped, as it never goes into a request. A reference of this
  // URL's own scheme without "//" is relative ("http:page"). Leading and trailing blanks and
  // control bytes are dropped and those inside the path and query percent-encoded, so none
  // reaches a request line raw. The result has no default port filled in: PortPart is empty
  // when the reference names a host without a port. Raises EURIException for a host with a
  // blank or control byte, and for a port outside 1..65535; EConvertError ("'%s' is not a
  // valid integer value") for a port that is not decimal.
  TURI ResolveReference(std::string_view reference) const;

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
