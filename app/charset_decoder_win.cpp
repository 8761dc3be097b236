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

// The project's own check of what Windows decodes without complaint: the windows-125x code
// pages leave a few bytes of 0x80..0x9F undefined, which MultiByteToWideChar hands on as the
// C1 control of the same number (cp1252's 0x81 becomes U+0081, even with
// MB_ERR_INVALID_CHARS), and Windows' tables put other undefined bytes in the Private Use Area.
// Both show as U+FFFD, as iconv's EILSEQ does on Linux. (The ISO-8859 code pages define their
// C1 controls; those stay.)
bool IsUndefined(UINT code_page, wchar_t decoded) {
  if (decoded >= 0xE000 && decoded <= 0xF8FF) return true;
  return IsWindowsCodePage(code_page) && decoded >= 0x80 && decoded <= 0x9F;
}

}  // namespace

std::optional<std::string> SystemDecodeToUtf8(std::string_view bytes, const std::string& charset) {
  UINT code_page = 0;
  for (const TCodePageName& known : kCodePages) {
    if (SameName(charset, known.Name)) code_page = known.CodePage;
  }
  if (code_page == 0 || IsValidCodePage(code_page) == 0) return std::nullopt;
  if (bytes.empty()) return std::string();
  // Without MB_ERR_INVALID_CHARS: a byte that fits nothing becomes U+FFFD (UTF-8) or the code
  // page's default character, and decoding goes on after it.
  const int in_size = static_cast<int>(bytes.size());
  const int wide_size = MultiByteToWideChar(code_page, 0, bytes.data(), in_size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), in_size, wide.data(), wide_size);
  for (wchar_t& c : wide) {
    if (IsUndefined(code_page, c)) c = 0xFFFD;
  }
  const int out_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(out_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), out_size, nullptr, nullptr);
  return text;
}

}  // namespace proxytest
