#include "message/content_range.h"

#include <algorithm>
#include <optional>

#include "message/field_values.h"
#include "platform/text.h"

namespace proxytest {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// tchar of RFC 9110 (5.6.2): the bytes a range unit is made of.
bool IsTokenChar(char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(c) != std::string_view::npos;
}

std::optional<int64_t> Decimal(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  return platform::TryStrToInt64(text);
}

TContentRange Invalid(std::string_view value) {
  TContentRange reading;
  reading.kind = crInvalid;
  reading.badValue = std::string(value);
  return reading;
}

}  // namespace

TContentRange ParseContentRange(std::string_view value) {
  const size_t blank = value.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return Invalid(value);
  const std::string_view unit = value.substr(0, blank);
  if (!std::all_of(unit.begin(), unit.end(), IsTokenChar)) return Invalid(value);
  const std::string_view rest = value.substr(blank + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Invalid(value);
  const std::string_view range = rest.substr(0, slash);
  const std::string_view length = rest.substr(slash + 1);

  TContentRange reading;
  reading.unit = std::string(unit);
  if (range == "*") {
    const std::optional<int64_t> complete = Decimal(length);
    if (!complete) return Invalid(value);
    reading.kind = crUnsatisfied;
    reading.complete = *complete;
    return reading;
  }
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return Invalid(value);
  const std::optional<int64_t> first = Decimal(range.substr(0, dash));
  const std::optional<int64_t> last = Decimal(range.substr(dash + 1));
  if (!first || !last || *last < *first) return Invalid(value);
  std::optional<int64_t> complete = -1;
  if (length != "*") {
    complete = Decimal(length);
    if (!complete || *complete <= *last) return Invalid(value);
  }
  reading.kind = crRange;
  reading.first = *first;
  reading.last = *last;
  reading.complete = *complete;
  return reading;
}

TContentRange ReadContentRange(const THeaderList& lines) {
  TContentRange reading;
  std::string first_value;
  ForEachFieldValue(lines, "Content-Range", [&](std::string_view value) {
    if (reading.kind == crInvalid) return;
    if (reading.kind == crAbsent) {
      first_value = std::string(value);
      reading = ParseContentRange(value);
    } else if (value != first_value) {
      reading = Invalid(value);  // a field that is no list, given twice with different values
    }
  });
  return reading;
}

}  // namespace proxytest
