#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/header_list.h"

// Field values as the framing rules read them (RFC 9110, 5.5 and 5.6.1): every line of a name,
// lists cut at commas, only blanks and tabs trimmed.
namespace proxytest {

inline bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}

// Field values lose only their blanks and tabs at the ends: any other byte, a CR among them,
// stays and makes a number no number.
std::string_view StripBlanks(std::string_view text);

// Calls take(element) for each element of a comma-separated field value, each stripped of
// blanks; empty elements included.
template <typename Take>
void ForEachElement(std::string_view value, Take&& take) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? value.size() : comma;
    take(StripBlanks(value.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// Calls take(value) for the value of every line named name, in list order, continuation lines
// joined by a blank, untrimmed but for blanks and tabs.
template <typename Take>
void ForEachFieldValue(const THeaderList& lines, std::string_view name, Take&& take) {
  for (int32_t i = lines.FindName(name); i >= 0; i = lines.FindName(name, i + 1)) {
    // The matched name is as long as the one asked for; the value starts after its ":".
    const std::string_view first = StripBlanks(std::string_view(lines[i]).substr(name.size() + 1));
    const auto continues = [&lines](int32_t next) {
      return next < lines.Count() && !lines[next].empty() && IsBlankOrTab(lines[next].front());
    };
    if (!continues(i + 1)) {
      take(first);
      continue;
    }
    std::string value(first);
    for (int32_t next = i + 1; continues(next); ++next) {
      value += " ";
      value += StripBlanks(lines[next]);
    }
    take(StripBlanks(value));
  }
}

}  // namespace proxytest
