#pragma once

#include <string>
#include <string_view>

// UTF-8, the core's text, and the UTF-16 of the Windows API's wide (…W) functions (Windows
// only). Text that is not valid in its form converts as the system converts it.
namespace proxytest::platform {

std::wstring Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::wstring_view utf16);

}  // namespace proxytest::platform
