#pragma once

#include <string>
#include <string_view>

namespace proxytest {

// The reply body as UTF-8 for display: kept as it is when it already is valid UTF-8, otherwise
// read as Windows-1252, the code page such services usually answer in.
std::string ReplyTextAsUtf8(std::string_view body);

bool IsValidUtf8(std::string_view bytes);

}  // namespace proxytest
