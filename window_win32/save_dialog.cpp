#include "window_win32/save_dialog.h"

#include <commdlg.h>

#include "window_win32/wide_text.h"

namespace proxytest {

namespace {

// The dialog's filter: name and pattern pairs, each ended by a NUL, the list by a second one.
std::wstring FilterOf(const TSaveQuestion& question) {
  std::wstring filter = question.FilterName + L'\0' + question.Pattern + L'\0';
  if (!question.SecondPattern.empty())
    filter += question.SecondFilterName + L'\0' + question.SecondPattern + L'\0';
  return filter;
}

}  // namespace

std::optional<std::string> AskSavePath(HWND owner, const TSaveQuestion& question) {
  std::wstring path = question.DefaultName;
  path.resize(MAX_PATH * 4, L'\0');
  const std::wstring filter = FilterOf(question);
  OPENFILENAMEW ask{};
  ask.lStructSize = sizeof(ask);
  ask.hwndOwner = owner;
  ask.lpstrFilter = filter.c_str();
  ask.lpstrFile = path.data();
  ask.nMaxFile = static_cast<DWORD>(path.size());
  ask.lpstrTitle = question.Title.c_str();
  ask.lpstrDefExt = question.Extension.c_str();
  ask.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ask)) return std::nullopt;
  path.resize(path.find(L'\0'));
  return Utf8(path);
}

}  // namespace proxytest
