#include "message/uri.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

TURI::TURI(std::string_view text) {
  if (!text.empty()) ParseUri(text);
}

void TURI::NormalizeSlashes(std::string& text) {
  // The code page has no lead bytes, so every byte stands for itself.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
}

int32_t TURI::SplitPathRest(const std::string& rest) {
  int32_t q = TextPos("?", rest);
  if (q == 0) q = TextPos("=", rest);
  const int32_t s = q > 0 ? FindLastBefore("/", rest, q) : FindLastBefore("/", rest);
  if (q > 0) {
    DocumentPart = rest.substr(0, static_cast<size_t>(q - 1));
    QueryPart = rest.substr(static_cast<size_t>(q - 1));
  } else {
    DocumentPart = rest;
  }
  DocumentPart.erase(0, static_cast<size_t>(s));
  return s;
}

namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ): it has no "/", "?" or "#", so a ":"
// after any of those starts no scheme.
bool IsScheme(std::string_view text) {
  if (text.empty() || !IsAlpha(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

bool IsBlankOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

std::string PercentEncodeBlanks(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (IsBlankOrControl(c)) {
      const auto byte = static_cast<unsigned char>(c);
      const char escape[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
      result.append(escape, 3);
    } else {
      result += c;
    }
  }
  return result;
}

// A reference cut into the components of RFC 3986 (appendix B), the fragment dropped.
struct TReferenceParts {
  bool has_scheme = false;
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  bool has_query = false;
  std::string query;  // without its "?"
};

TReferenceParts SplitReference(std::string_view text) {
  TReferenceParts parts;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && IsScheme(text.substr(0, colon))) {
    parts.has_scheme = true;
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const size_t end = std::min(text.find_first_of("/?#"), text.size());
    parts.has_authority = true;
    parts.authority = std::string(text.substr(0, end));
    text.remove_prefix(end);
  }
  text = text.substr(0, std::min(text.find('#'), text.size()));
  const size_t question = text.find('?');
  parts.path = std::string(text.substr(0, std::min(question, text.size())));
  if (question != std::string_view::npos) {
    parts.has_query = true;
    parts.query = std::string(text.substr(question + 1));
  }
  return parts;
}

// remove_dot_segments of RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t next = input.find('/', 1);
      const size_t end = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// Splits an authority into user information, host and port; the host may be a bracketed
// IPv6 literal.
void SplitAuthority(std::string_view authority, TURI& uri) {
  const size_t at = authority.rfind('@');
  uri.UserPart.clear();
  uri.PasswordPart.clear();
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    uri.UserPart = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos && !uri.UserPart.empty()) {
      uri.PasswordPart = std::string(userinfo.substr(colon + 1));
    }
    authority.remove_prefix(at + 1);
  }
  const size_t bracket = authority.front() == '[' ? authority.find(']') : std::string_view::npos;
  const size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  uri.HostPart = std::string(authority.substr(0, colon));
  uri.PortPart =
      colon == std::string_view::npos ? std::string() : std::string(authority.substr(colon + 1));
}

void CheckAuthority(const TURI& uri) {
  if (std::any_of(uri.HostPart.begin(), uri.HostPart.end(), IsBlankOrControl)) {
    throw EURIException("Host field contains a blank or control byte");
  }
  const std::string& port = uri.PortPart;
  if (port.empty()) return;
  if (port.find_first_not_of("0123456789") != std::string::npos) {
    throw platform::EConvertError("'" + port + "' is not a valid integer value");
  }
  constexpr int64_t kHighestPort = 65535;
  const std::optional<int64_t> number = platform::TryStrToInt64(port);
  if (!number || *number < 1 || *number > kHighestPort) {
    throw EURIException("Port " + port + " is outside 1 to 65535");
  }
}

}  // namespace

TURI TURI::ResolveReference(std::string_view reference) const {
  std::string text(reference);
  NormalizeSlashes(text);
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first]))
    ++first;
  while (last > first && IsBlankOrControl(text[last - 1]))
    --last;
  TReferenceParts ref = SplitReference(std::string_view(text).substr(first, last - first));
  // A reference of this URL's own scheme without an authority is relative (RFC 3986, 5.2.2,
  // the non-strict reading that browsers share).
  if (ref.has_scheme && !ref.has_authority && platform::SameText(ref.scheme, ProtocolPart)) {
    ref.has_scheme = false;
  }

  // This URL's path and query: the parts split "=" into the query when there is no "?".
  std::string base_path = PathPart + DocumentPart;
  std::string base_query;
  bool base_has_query = false;
  if (!QueryPart.empty() && QueryPart.front() == '?') {
    base_has_query = true;
    base_query = QueryPart.substr(1);
  } else {
    base_path += QueryPart;
  }

  TURI target;
  std::string path;
  bool has_query = ref.has_query;
  std::string query = ref.query;
  if (ref.has_scheme || ref.has_authority) {
    target.ProtocolPart = ref.has_scheme ? ref.scheme : ProtocolPart;
    SplitAuthority(ref.authority, target);
    path = RemoveDotSegments(ref.path);
  } else {
    target.ProtocolPart = ProtocolPart;
    target.UserPart = UserPart;
    target.PasswordPart = PasswordPart;
    target.HostPart = HostPart;
    target.PortPart = PortPart;
    if (ref.path.empty()) {
      path = base_path;
      if (!has_query) {
        has_query = base_has_query;
        query = base_query;
      }
    } else if (ref.path.front() == '/') {
      path = RemoveDotSegments(ref.path);
    } else {
      // Merge: the reference replaces the last segment of this path.
      const size_t slash = base_path.rfind('/');
      const std::string directory =
          slash == std::string::npos ? std::string("/") : base_path.substr(0, slash + 1);
      path = RemoveDotSegments(directory + ref.path);
    }
  }
  CheckAuthority(target);
  // An HTTP target's empty path is "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  path = PercentEncodeBlanks(path);
  const size_t slash = path.rfind('/');
  target.PathPart = path.substr(0, slash + 1);
  target.DocumentPart = path.substr(slash + 1);
  if (has_query) target.QueryPart = "?" + PercentEncodeBlanks(query);
  target.UriText = target.PathPart + target.DocumentPart + target.QueryPart;
  if (!target.HostPart.empty()) {
    target.UriText.insert(0,
                          target.HostPart + (target.PortPart.empty() ? "" : ":") + target.PortPart);
  }
  if (!target.ProtocolPart.empty()) target.UriText.insert(0, target.ProtocolPart + "://");
  return target;
}

void TURI::ParseUri(std::string_view text) {
  UriText = std::string(text);
  NormalizeSlashes(UriText);
  std::string work = UriText;
  HostPart.clear();
  ProtocolPart.clear();
  PathPart.clear();
  DocumentPart.clear();
  PortPart.clear();
  FragmentPart.clear();
  UserPart.clear();
  PasswordPart.clear();
  QueryPart.clear();

  // A protocol is one only when the text before "://" is a scheme: "data.cgi?next=http://h/"
  // is a relative URL.
  int32_t p = TextPos("://", work);
  if (p > 0 && !IsScheme(std::string_view(work).substr(0, static_cast<size_t>(p - 1)))) p = 0;
  if (p > 0) {
    ProtocolPart = work.substr(0, static_cast<size_t>(p - 1));
    work.erase(0, static_cast<size_t>(p + 2));
    // The authority ends at the first "/", "?" or "#": "http://host:8080?x=1" has the host
    // "host", the port "8080" and the path "/".
    const size_t end = std::min(work.find_first_of("/?#"), work.size());
    std::string authority = work.substr(0, end);
    work.erase(0, end < work.size() && work[end] == '/' ? end + 1 : end);
    const int32_t at = TextPos("@", authority);
    PasswordPart = authority.substr(0, static_cast<size_t>(at > 0 ? at - 1 : 0));
    if (at > 0) authority.erase(0, static_cast<size_t>(at));
    UserPart = TakeToken(PasswordPart, ":");
    if (UserPart.empty()) PasswordPart.clear();
    if (!authority.empty() && authority.front() == '[' &&
        authority.find(']') != std::string::npos) {
      // An IPv6 literal keeps its brackets, so every "host:port" built from it stays readable.
      const size_t close = authority.find(']');
      HostPart = authority.substr(0, close + 1);
      authority.erase(0, close + 1);
      if (!authority.empty() && authority.front() == ':') authority.erase(0, 1);
    } else {
      HostPart = TakeToken(authority, ":");
    }
    PortPart = authority;
    const int32_t s = SplitPathRest(work);
    PathPart = "/" + work.substr(0, static_cast<size_t>(s));
    FragmentPart = DocumentPart;
    DocumentPart = TakeToken(FragmentPart, "#");
  } else {
    const int32_t s = SplitPathRest(work);
    PathPart = work.substr(0, static_cast<size_t>(s));
  }

  if (FragmentPart.empty()) {
    FragmentPart = QueryPart;
    QueryPart = TakeToken(FragmentPart, "#");
  }
}

std::string TURI::ComposeUri(TUriOptionalParts options) const {
  if (ProtocolPart.empty()) throw EURIException("Protocol field is empty");
  std::string text = ProtocolPart + "://";
  if (!UserPart.empty() && options.Contains(upUserInfo)) {
    text += UserPart;
    if (!PasswordPart.empty()) text += ":" + PasswordPart;
    text += "@";
  }
  if (HostPart.empty()) throw EURIException("Host field is empty");
  text += HostPart;
  if (!PortPart.empty()) text += ":" + PortPart;
  text += PathPart + DocumentPart + QueryPart;
  if (!FragmentPart.empty() && options.Contains(upFragment)) text += "#" + FragmentPart;
  return text;
}

std::string TURI::PlainUri() {
  UriText = ComposeUri({upUserInfo, upFragment});
  return ComposeUri({});
}

std::string TURI::EscapeParamValue(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c == ' ') {
      result += '+';
    } else if (alphanumeric) {
      result += c;
    } else {
      // "%XX" with upper-case digits, built in place.
      const auto byte = static_cast<unsigned char>(c);
      const char escape[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
      result.append(escape, 3);
    }
  }
  return result;
}

}  // namespace proxytest
