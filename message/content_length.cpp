#include "message/content_length.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "message/field_values.h"
#include "platform/text.h"

namespace proxytest {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A plain decimal within 64 bits; digits only, so no sign and no hexadecimal form gets through.
std::optional<int64_t> DecimalLength(std::string_view element) {
  if (element.empty() || !std::all_of(element.begin(), element.end(), IsDigit)) return std::nullopt;
  return platform::TryStrToInt64(element);
}

}  // namespace

TContentLength ReadContentLength(const THeaderList& lines) {
  TContentLength reading;
  ForEachFieldValue(lines, "Content-Length", [&](std::string_view value) {
    ForEachElement(value, [&](std::string_view element) {
      if (reading.kind == clNotALength || reading.kind == clConflicting) return;
      const std::optional<int64_t> parsed = DecimalLength(element);
      if (!parsed) {
        reading = {clNotALength, -1, -1, std::string(value)};
      } else if (reading.kind == clLength && *parsed != reading.length) {
        reading.kind = clConflicting;
        reading.conflicting = *parsed;
      } else {
        reading.kind = clLength;
        reading.length = *parsed;
      }
    });
  });
  return reading;
}

}  // namespace proxytest
