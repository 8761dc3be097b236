#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/exception.h"

namespace proxytest::platform {

namespace {

bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string_view TrimmedRightView(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front()))
    text.remove_prefix(1);
  return TrimmedRightView(text);
}

std::string Trim(std::string_view text) {
  return std::string(TrimmedView(text));
}

std::string TrimLeft(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front()))
    text.remove_prefix(1);
  return std::string(text);
}

std::string TrimRight(std::string_view text) {
  return std::string(TrimmedRightView(text));
}

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

static char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = UpperChar(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = LowerChar(c);
  return result;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // most bytes agree as they are: no folding for them
    const auto ca = static_cast<unsigned char>(UpperChar(a[i]));
    const auto cb = static_cast<unsigned char>(UpperChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Texts compared without regard to case are mostly written the same: one block compare.
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  return CompareText(a, b) == 0;
}

bool StartsText(std::string_view prefix, std::string_view text) {
  return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // The largest magnitude the result holds; -2^63 has one more than 2^63 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Checked before the step, so that no digit can wrap the value round (2^64 + 5 is not 5).
    const auto b = static_cast<uint64_t>(base);
    if (value > (limit - static_cast<uint64_t>(digit)) / b) return std::nullopt;
    value = value * b + static_cast<uint64_t>(digit);
  }
  if (negative) return static_cast<int64_t>(~value + 1);  // two's complement, -2^63 included
  return static_cast<int64_t>(value);
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
  const auto wide = TryStrToInt64(text);
  if (!wide) return std::nullopt;
  // A hexadecimal text may name the full 32-bit pattern, as the original run-time allowed.
  if (*wide < INT32_MIN || *wide > INT32_MAX) {
    const bool hex = text.find('$') != std::string_view::npos ||
                     text.find('x') != std::string_view::npos ||
                     text.find('X') != std::string_view::npos;
    if (hex && *wide > 0 && *wide <= UINT32_MAX) return static_cast<int32_t>(*wide);
    return std::nullopt;
  }
  return static_cast<int32_t>(*wide);
}

int32_t StrToInt(std::string_view text) {
  const auto value = TryStrToInt(text);
  if (!value) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  }
  return *value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  return TryStrToInt(text).value_or(fallback);
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

std::string IntToHex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string result;
  do {
    result.insert(result.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(result.size()) < digits)
    result.insert(result.begin(), '0');
  return result;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string result(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
  if (needed > 0) std::vsnprintf(result.data(), result.size() + 1, format, args);
  va_end(args);
  return result;
}

}  // namespace proxytest::platform
