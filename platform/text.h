#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text conversions and formatting of the run-time library the system was designed on.
// Texts are byte strings; case folding touches ASCII letters only.
namespace proxytest::platform {

// Removes the bytes 0x00 to 0x20 at the named ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
// As Trim and TrimRight, the part of the text itself, without a copy.
std::string_view TrimmedView(std::string_view text);
std::string_view TrimmedRightView(std::string_view text);

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
char UpperChar(char c);

// Equality and order without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);

// Strict 32-bit conversion: optional leading blanks, a sign, decimal digits or a "$"/"0x" hex
// number, nothing after. Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
std::optional<int32_t> TryStrToInt(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
std::optional<int64_t> TryStrToInt64(std::string_view text);

std::string IntToStr(int64_t value);
// Upper-case hexadecimal, zero-padded to at least `digits` characters.
std::string IntToHex(uint64_t value, int digits);

// printf-style formatting; %s takes a const char* (use .c_str()); the design's "%0.2d" is "%.2d".
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace proxytest::platform
