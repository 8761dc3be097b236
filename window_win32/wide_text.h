#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/utf16_text.h"

namespace proxytest {

// UTF-8, the core's text, to the UTF-16 of the …W functions, and back.
inline std::wstring Wide(std::string_view utf8) {
  return platform::Utf16FromUtf8(utf8);
}
inline std::string Utf8(std::wstring_view wide) {
  return platform::Utf8FromUtf16(wide);
}
// For an edit control or the clipboard: every line ends in CR LF (a lone LF shows no break).
std::wstring WideWithCrLf(std::string_view utf8);
// A text of the window in the process's language, from the one catalogue the command line and
// the core use (app/catalogue), so a message reads the same in the window as in the terminal.
std::wstring Translated(std::string_view original);
// A message made elsewhere (discovery's source, an exception's text), translated whole.
std::wstring TranslatedMessage(const std::string& message);
// A control's text, as UTF-8.
std::string WindowTextUtf8(HWND window);

}  // namespace proxytest
