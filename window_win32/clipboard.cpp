/*
 * Copies a UTF-16 text into a movable global block and hands it to the Windows clipboard; the
 * block passes to the system when that succeeds and is freed here when it does not.
 */
#include "window_win32/clipboard.h"

#include <cstring>

namespace proxytest {

bool PutOnClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  // The closing null counts too: "abc" takes (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool put = false;
  if (memory != nullptr) {
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    // Once set, the clipboard owns the memory.
    put = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!put) GlobalFree(memory);
  }
  CloseClipboard();
  return put;
}

}  // namespace proxytest
