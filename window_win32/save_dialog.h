#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace proxytest {

// What the system's Save dialog is asked with: texts already in the user's language.
struct TSaveQuestion {
  std::wstring DefaultName;
  std::wstring Title;
  std::wstring FilterName;  // "Text files", shown beside the pattern
  std::wstring Pattern;     // "*.txt"
  std::wstring Extension;   // "txt", added to a name typed without one
  std::wstring SecondFilterName;
  std::wstring SecondPattern;
};

// Asks for a file to save into; its path in UTF-8, or nothing when the user cancels.
std::optional<std::string> AskSavePath(HWND owner, const TSaveQuestion& question);

}  // namespace proxytest
