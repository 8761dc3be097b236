#include <windows.h>

#include <array>
#include <cstdint>

#include "app/charset_decoder.h"

namespace proxytest {

namespace {

struct TCodePageName {
  const char* Name;
  UINT CodePage;
};

// The IANA names (and the usual aliases) of the code pages Windows decodes, as iconv knows them.
constexpr std::array<TCodePageName, 46> kCodePages{{
    {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},      {"us-ascii", 20127},    {"ascii", 20127},
    {"iso-8859-1", 28591},  {"iso8859-1", 28591},   {"latin1", 28591},      {"l1", 28591},
    {"iso-8859-2", 28592},  {"latin2", 28592},      {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},  {"latin5", 28599},      {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"latin-9", 28605},     {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257}, {"windows-1258", 1258}, {"cp1250", 1250},       {"cp1251", 1251},
    {"cp1252", 1252},       {"koi8-r", 20866},      {"koi8-u", 21866},      {"ibm866", 866},
    {"cp866", 866},         {"ibm850", 850},        {"cp850", 850},         {"shift_jis", 932},
    {"sjis", 932},          {"euc-jp", 20932},      {"gbk", 936},           {"gb2312", 936},
    {"big5", 950},          {"euc-kr", 949},
}};

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool IsWindowsCodePage(UINT code_page) {
  return code_page >= 1250 && code_page <= 1258;
}

constexpr wchar_t kReplacement = 0xFFFD;

// The project's own check of what Windows decodes without complaint, one byte at a time for a
// single-byte code page: a byte the code page leaves undefined must show as U+FFFD, as iconv's
// EILSEQ makes it on Linux. Windows instead hands on a "best fit": cp1252's 0x81 becomes U+0081
// (even with MB_ERR_INVALID_CHARS), us-ascii's 0xE9 becomes "i", and some tables put undefined
// bytes in the Private Use Area. So a byte counts as defined only when its character is no
// private one, is no C1 control in a windows-125x code page (whose 0x80..0x9F are letters and
// signs; the ISO-8859 code pages define their C1 controls) and encodes back to the same byte
// without a best fit (WC_NO_BEST_FIT_CHARS).
wchar_t DecodedByte(UINT code_page, unsigned char byte) {
  const char in = static_cast<char>(byte);
  wchar_t decoded = 0;
  if (MultiByteToWideChar(code_page, 0, &in, 1, &decoded, 1) != 1) return kReplacement;
  if (decoded >= 0xE000 && decoded <= 0xF8FF) return kReplacement;
  if (IsWindowsCodePage(code_page) && decoded >= 0x80 && decoded <= 0x9F) return kReplacement;
  char back = 0;
  BOOL used_default = FALSE;
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &decoded, 1, &back, 1, nullptr,
                          &used_default) != 1 ||
      used_default || back != in) {
    return kReplacement;
  }
  return decoded;
}

std::wstring DecodeSingleByte(std::string_view bytes, UINT code_page) {
  std::array<wchar_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    table[static_cast<size_t>(byte)] = DecodedByte(code_page, static_cast<unsigned char>(byte));
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char c : bytes)
    wide += table[static_cast<unsigned char>(c)];
  return wide;
}

// The length of the UTF-8 sequence at the start of bytes when it is a whole, valid one; 0 when
// it is invalid; -1 when it is a valid beginning cut off by the end.
int Utf8SequenceLength(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int length = lead < 0x80                    ? 1
               : lead >= 0xC2 && lead <= 0xDF ? 2
               : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                              : 0;
  if (length <= 1) return length;
  uint32_t code = lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    if (static_cast<size_t>(k) >= bytes.size()) return -1;
    const auto next = static_cast<unsigned char>(bytes[static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// UTF-8 as iconv reads it: each byte that starts no valid sequence is one U+FFFD and decoding
// goes on after it; a sequence cut off by the end is one U+FFFD. (Windows documents U+FFFD for
// invalid sequences, but how many bytes one stands for is its own: Wine's also swallows the
// ASCII byte after a broken sequence.) The valid stretches go through MultiByteToWideChar.
std::wstring DecodeUtf8(std::string_view bytes) {
  std::wstring wide;
  size_t valid_start = 0;
  auto flush = [&](size_t end) {
    if (end == valid_start) return;
    const int size = static_cast<int>(end - valid_start);
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + valid_start, size, nullptr, 0);
    const size_t at = wide.size();
    wide.resize(at + static_cast<size_t>(count));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + valid_start, size, wide.data() + at, count);
  };
  size_t i = 0;
  while (i < bytes.size()) {
    const int length = Utf8SequenceLength(bytes.substr(i));
    if (length > 0) {
      i += static_cast<size_t>(length);
      continue;
    }
    flush(i);
    wide += kReplacement;
    i = length < 0 ? bytes.size() : i + 1;
    valid_start = i;
  }
  flush(bytes.size());
  return wide;
}

// A multi-byte code page (Shift_JIS, GBK, Big5, EUC) is left to Windows: a byte that fits
// nothing becomes the code page's default character.
std::optional<std::wstring> DecodeMultiByte(std::string_view bytes, UINT code_page) {
  const int in_size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(code_page, 0, bytes.data(), in_size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), in_size, wide.data(), wide_size);
  return wide;
}

}  // namespace

std::optional<std::string> SystemDecodeToUtf8(std::string_view bytes, const std::string& charset) {
  UINT code_page = 0;
  for (const TCodePageName& known : kCodePages) {
    if (SameName(charset, known.Name)) code_page = known.CodePage;
  }
  if (code_page == 0 || IsValidCodePage(code_page) == 0) return std::nullopt;
  if (bytes.empty()) return std::string();
  CPINFO info{};
  if (code_page != CP_UTF8 && GetCPInfo(code_page, &info) == 0) return std::nullopt;
  std::optional<std::wstring> wide;
  if (code_page == CP_UTF8) {
    wide = DecodeUtf8(bytes);
  } else if (info.MaxCharSize == 1) {
    wide = DecodeSingleByte(bytes, code_page);
  } else {
    wide = DecodeMultiByte(bytes, code_page);
  }
  if (!wide) return std::nullopt;
  const int wide_size = static_cast<int>(wide->size());
  const int out_size =
      WideCharToMultiByte(CP_UTF8, 0, wide->data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(out_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide->data(), wide_size, text.data(), out_size, nullptr, nullptr);
  return text;
}

}  // namespace proxytest
