#pragma once

#include <string>
#include <string_view>

// Telling host names from IPv4 texts, cookie domain suffixes and relative path resolution.
namespace proxytest {

// Four dot-separated integers 0..255 at the front of the (trimmed) text; what follows the fourth
// is not examined.
bool LooksLikeIPv4(std::string_view text);

// False for a text that begins with "." or looks like an IPv4 text; true otherwise.
bool LooksLikeHostName(std::string_view text);

// The text from the first "." to the end ("srv.office.lan" -> ".office.lan"); the whole host
// when it has no ".".
std::string DomainSuffix(std::string_view host);

// Resolves path against base_path: collapses runs of the delimiter and ".." segments. A path that
// begins with the delimiter is returned unchanged.
std::string ResolvePath(std::string_view base_path, std::string_view path,
                        std::string_view delimiter);

}  // namespace proxytest
