/*
 * Classifies host texts and joins paths purely by scanning characters, with no name lookup and no
 * access to a file system.
 */
#include "message/host_path.h"

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

bool LooksLikeIPv4(std::string_view text) {
  constexpr int kOctets = 4;
  std::string rest = platform::Trim(text);
  for (int i = 0; i < kOctets; ++i) {
    // An empty or non-numeric piece reads as -1 and is refused just as 256 is.
    const int32_t octet = platform::StrToIntDef(TakeToken(rest, "."), -1);
    if (octet < 0 || octet > 255) return false;
  }
  return true;
}

bool LooksLikeHostName(std::string_view text) {
  // The search for "." comes first so that front() is not called on an empty text, which passes as
  // a host name.
  if (TextPos(".", text) > 0 && text.front() == '.') return false;
  return !LooksLikeIPv4(text);
}

std::string DomainSuffix(std::string_view host) {
  const size_t dot = host.find('.');
  return std::string(dot == std::string_view::npos ? host : host.substr(dot));
}

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return !tail.empty() && text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// For base "/a/b" and path "../c" the joined text is "/a/b/../c": at ".." the result "/a/b/"
// shrinks to "/a/", the next "/" is dropped as a repeat, and "/a/c" comes out.
std::string ResolvePath(std::string_view base_path, std::string_view path,
                        std::string_view delimiter) {
  if (!delimiter.empty() && path.substr(0, delimiter.size()) == delimiter) return std::string(path);
  const bool keep_trailing = EndsWith(path, delimiter) || path.empty();

  std::string work(base_path);
  if (!work.empty() && !EndsWith(work, delimiter)) work += delimiter;
  work += path;

  // The delimiter is one character wherever the system uses it ("/").
  const char d = delimiter.empty() ? '\0' : delimiter.front();
  std::string result;
  for (size_t i = 0; i < work.size(); ++i) {
    const char c = work[i];
    if (c == d) {
      if (i == 0) {
        result = std::string(1, d);
      } else if (result.empty() || result.back() != d) {
        // The result is empty here only after ".." has removed everything, so base "/" with "../x"
        // gives "/x".
        result += d;
      }
    } else if (c == '.' && !result.empty() && result.back() == d && work.compare(i, 2, "..") == 0) {
      // Step back over the last segment; the delimiter after ".." then collapses.
      result.pop_back();
      while (!result.empty() && result.back() != d)
        result.pop_back();
      ++i;
    } else {
      result += c;
    }
  }

  // From base "/a/b", path ".." gives "/a" but an empty path gives "/a/b/"; a lone delimiter
  // stays, being the root.
  if (result != std::string(1, d) && !result.empty() && result.back() == d && !keep_trailing) {
    result.pop_back();
  }
  return result;
}

}  // namespace proxytest
