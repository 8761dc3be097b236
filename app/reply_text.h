#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace proxytest {

// The charset parameter of a Content-Type value ("text/plain; charset=\"KOI8-R\"" gives
// "KOI8-R"), unquoted; empty when the value declares none.
std::string DeclaredCharset(std::string_view content_type);

// The bytes decoded from `charset` to UTF-8 with the system's decoder, every byte that does
// not fit the charset shown as U+FFFD; none when the charset is unknown here (or its name is
// not a charset name at all).
std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view charset);

// The reply body as UTF-8 for display. Decoded with the charset the reply's Content-Type
// declares; without one, or with one this system cannot decode, the guess below.
std::string ReplyTextAsUtf8(std::string_view body, std::string_view content_type);

// The guess for text that says nothing of its charset: kept as it is when it already is valid
// UTF-8, otherwise read as Windows-1252, the code page such services usually answer in; the
// five bytes that code page leaves unused are shown as U+FFFD.
std::string ReplyTextAsUtf8(std::string_view body);

bool IsValidUtf8(std::string_view bytes);

}  // namespace proxytest
