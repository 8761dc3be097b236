#include "discovery/winhttp_api.h"

namespace proxytest {

std::string TGlobalText::Text() const {
  return text_ == nullptr ? std::string() : Utf8Text(text_);
}

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  }
  return wide;
}

std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  }
  return text;
}

std::string WinHttpErrorText(DWORD code) {
  std::string text = "WinHTTP error " + std::to_string(code);
  switch (code) {
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return text + " (the script has an error)";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return text + " (the script could not be downloaded)";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
      return text + " (no proxy could be located for the URL)";
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return text + " (no PAC file was found)";
    case ERROR_WINHTTP_TIMEOUT:
      return text + " (timed out)";
    default:
      return text;
  }
}

}  // namespace proxytest
