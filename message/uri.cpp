#include "message/uri.h"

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

  const int32_t p = TextPos("://", work);
  if (p > 0) {
    ProtocolPart = work.substr(0, static_cast<size_t>(p - 1));
    work.erase(0, static_cast<size_t>(p + 2));
    std::string authority = TakeToken(work, "/");
    const int32_t at = TextPos("@", authority);
    PasswordPart = authority.substr(0, static_cast<size_t>(at > 0 ? at - 1 : 0));
    if (at > 0) authority.erase(0, static_cast<size_t>(at));
    UserPart = TakeToken(PasswordPart, ":");
    if (UserPart.empty()) PasswordPart.clear();
    HostPart = TakeToken(authority, ":");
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
