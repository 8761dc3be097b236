#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/string_list.h"

// Token cutting and text searches shared by the message model and the HTTP client.
// Positions are 1-based; 0 means "not found".
namespace proxytest {

// Cuts the text before the first delimiter off the input. When remove is set the input keeps
// the text after the delimiter (or becomes empty when there is none). With case_sensitive false
// the delimiter is found without regard to ASCII case; the pieces still come from the input.
std::string TakeToken(std::string& input, std::string_view delimiter = " ", bool remove = true,
                      bool case_sensitive = true);

// Position of the first occurrence of needle in haystack; 0 when absent or the needle is empty.
// The code page is single-byte, so this is a plain byte search.
int32_t TextPos(std::string_view needle, std::string_view haystack);

// Position of the last occurrence of needle (compared without regard to case) that starts at or
// before start; start -1 means the end of the haystack.
int32_t FindLastBefore(std::string_view needle, std::string_view haystack, int32_t start = -1);

// Index (from 0) of the first entry equal to text, exactly or without regard to case; -1 if none.
int32_t IndexInList(std::string_view text, const std::vector<std::string>& list, bool exact = true);
int32_t IndexInList(std::string_view text, const platform::TStringList& list, bool exact = true);

// Position of the first occurrence of the needle's bytes within the first size bytes of block;
// 0 when the needle is empty, longer than size, or absent.
int32_t FindInMemory(std::string_view needle, const void* block, int32_t size);

// Whether the whole text fits the pattern, where each "*" stands for any run of characters
// (none included) and every other character for itself. With case_sensitive false ASCII letters
// match without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view text, bool case_sensitive = true);

}  // namespace proxytest
