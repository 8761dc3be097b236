#include "app/user_language.h"

#include <windows.h>

namespace proxytest {

std::string UserLocaleName() {
  // The languages the user chose for Windows' own texts, best first, as names ("pt-BR").
  ULONG count = 0;
  ULONG size = 0;
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::wstring names(size, L'\0');
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) &&
        names[0] != L'\0') {
      std::string first;
      for (const wchar_t* c = names.c_str(); *c != L'\0'; ++c)
        first += static_cast<char>(*c & 0x7F);  // language names are ASCII
      return first;
    }
  }
  // Older systems: the user's UI language as a language id.
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_PORTUGUESE ? "pt" : "";
}

}  // namespace proxytest
