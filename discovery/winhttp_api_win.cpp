#include "discovery/winhttp_api.h"

#include "platform/utf16_text.h"

namespace proxytest {

std::string TGlobalText::Text() const {
  return text_ == nullptr ? std::string() : platform::Utf8FromUtf16(text_);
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
