#include "app/reply_text.h"

#include <cstdint>

#include "app/charset_decoder.h"

namespace proxytest {

namespace {

// Windows-1252 code points of 0x80..0x9F; 0 marks the five bytes the code page leaves unused.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;
// IANA charset names are at most 40 characters; a longer one is no name.
constexpr size_t kMaxCharsetName = 40;

uint32_t Cp1252ToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) {
    char16_t code = kCp1252High[byte - 0x80];
    return code != 0 ? code : kReplacementCharacter;
  }
  return byte;
}

// The characters of a registered charset name. Anything else is refused before the system's
// decoder sees it: glibc's iconv reads "//" and "," in a name as conversion options (//IGNORE
// would drop bytes unseen).
bool IsCharsetName(std::string_view name) {
  if (name.empty() || name.size() > kMaxCharsetName) return false;
  for (char c : name) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'+-^_`{}~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsTokenSpace(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2, code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3, code = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4, code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string DeclaredCharset(std::string_view content_type) {
  // type/subtype, then "; name=value" parameters whose value may be a quoted string.
  size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;
    while (i < content_type.size() && IsTokenSpace(content_type[i]))
      ++i;
    size_t name_start = i;
    while (i < content_type.size() && content_type[i] != '=' && content_type[i] != ';')
      ++i;
    std::string_view name = content_type.substr(name_start, i - name_start);
    while (!name.empty() && IsTokenSpace(name.back()))
      name.remove_suffix(1);
    std::string value;
    if (i < content_type.size() && content_type[i] == '=') {
      ++i;
      while (i < content_type.size() && IsTokenSpace(content_type[i]))
        ++i;
      if (i < content_type.size() && content_type[i] == '"') {
        for (++i; i < content_type.size() && content_type[i] != '"'; ++i) {
          if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
          value += content_type[i];
        }
        if (i < content_type.size()) ++i;  // the closing quote
      }
      while (i < content_type.size() && content_type[i] != ';')
        value += content_type[i++];
      while (!value.empty() && IsTokenSpace(value.back()))
        value.pop_back();
    }
    if (name.size() == 7) {
      std::string lower(name);
      for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (lower == "charset") return value;
    }
    i = content_type.find(';', i);
  }
  return std::string();
}

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  if (!IsCharsetName(charset)) return std::nullopt;
  return SystemDecodeToUtf8(bytes, std::string(charset));
}

std::string ReplyTextAsUtf8(std::string_view body, std::string_view content_type) {
  std::string charset = DeclaredCharset(content_type);
  if (!charset.empty()) {
    if (std::optional<std::string> text = DecodeToUtf8(body, charset)) return *text;
  }
  return ReplyTextAsUtf8(body);
}

std::string ReplyTextAsUtf8(std::string_view body) {
  if (IsValidUtf8(body)) return std::string(body);
  std::string text;
  text.reserve(body.size() * 2);
  for (char c : body)
    AppendUtf8(text, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace proxytest
