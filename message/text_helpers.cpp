#include "message/text_helpers.h"

#include <cstring>

#include "platform/text.h"

namespace proxytest {

std::string TakeToken(std::string& input, std::string_view delimiter, bool remove,
                      bool case_sensitive) {
  const int32_t p = case_sensitive
                        ? TextPos(delimiter, input)
                        : TextPos(platform::UpperCase(delimiter), platform::UpperCase(input));
  std::string token;
  if (p > 0) {
    token = input.substr(0, static_cast<size_t>(p - 1));
    if (remove) input.erase(0, static_cast<size_t>(p - 1) + delimiter.size());
  } else {
    token = input;
    if (remove) input.clear();
  }
  return token;
}

int32_t TextPos(std::string_view needle, std::string_view haystack) {
  if (needle.empty()) return 0;
  const size_t found = haystack.find(needle);
  return found == std::string_view::npos ? 0 : static_cast<int32_t>(found) + 1;
}

int32_t FindLastBefore(std::string_view needle, std::string_view haystack, int32_t start) {
  const auto length = static_cast<int32_t>(haystack.size());
  const auto needle_length = static_cast<int32_t>(needle.size());
  if (start == -1) start = length;
  const int32_t last_fit = length - needle_length + 1;
  if (start > last_fit) start = last_fit;
  for (int32_t pos = start; pos >= 1; --pos) {
    if (platform::SameText(haystack.substr(static_cast<size_t>(pos - 1), needle.size()), needle)) {
      return pos;
    }
  }
  return 0;
}

namespace {

bool SameEntry(std::string_view entry, std::string_view text, bool exact) {
  return exact ? entry == text : platform::SameText(entry, text);
}

}  // namespace

int32_t IndexInList(std::string_view text, const std::vector<std::string>& list, bool exact) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (SameEntry(list[i], text, exact)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t IndexInList(std::string_view text, const platform::TStringList& list, bool exact) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (SameEntry(list[i], text, exact)) return i;
  }
  return -1;
}

int32_t FindInMemory(std::string_view needle, const void* block, int32_t size) {
  if (needle.empty() || block == nullptr || static_cast<int64_t>(needle.size()) > size) return 0;
  const std::string_view haystack(static_cast<const char*>(block), static_cast<size_t>(size));
  const size_t found = haystack.find(needle);
  return found == std::string_view::npos ? 0 : static_cast<int32_t>(found) + 1;
}

bool WildcardMatch(std::string_view pattern, std::string_view text, bool case_sensitive) {
  auto same = [case_sensitive](char a, char b) {
    return case_sensitive ? a == b : platform::UpperChar(a) == platform::UpperChar(b);
  };
  // On a mismatch the last star takes one more character and matching resumes after it:
  // linear enough for the short host and URL patterns this serves.
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && same(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace proxytest
