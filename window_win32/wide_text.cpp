#include "window_win32/wide_text.h"

#include "app/catalogue.h"

namespace proxytest {

std::wstring WideWithCrLf(std::string_view utf8) {
  const std::wstring wide = Wide(utf8);
  std::wstring text;
  text.reserve(wide.size() + wide.size() / 16);
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) text += L'\r';
    text += wide[i];
  }
  return text;
}

std::wstring Translated(std::string_view original) {
  // An empty text is no original (a catalogue's empty msgid is its header).
  if (original.empty()) return {};
  return Wide(Tr(original));
}

std::wstring TranslatedMessage(const std::string& message) {
  return WideWithCrLf(TrMessage(message));
}

std::string WindowTextUtf8(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

}  // namespace proxytest
