#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace proxytest {

// The system's decoder from a named charset to UTF-8 (iconv on POSIX, MultiByteToWideChar on
// Windows): every byte that does not fit the charset, and a sequence cut off by the end, shown
// as U+FFFD; none when the system does not know the charset. The name has been checked to be a
// charset name (letters, digits and the few signs IANA names use).
std::optional<std::string> SystemDecodeToUtf8(std::string_view bytes, const std::string& charset);

}  // namespace proxytest
