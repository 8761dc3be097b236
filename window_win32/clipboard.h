#pragma once

#include <windows.h>

#include <string>

namespace proxytest {

// Puts the text on the clipboard as Unicode text; false when the clipboard could not be had.
bool PutOnClipboard(HWND owner, const std::wstring& text);

}  // namespace proxytest
