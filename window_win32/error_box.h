#pragma once

#include <windows.h>

#include "app/error_box_content.h"

namespace proxytest {

// The application's error box for a failed click, modal over owner (may be none): the error icon,
// the text, OK, and — when the content has details — "Show Details..." that opens them below, as
// Qt's critical message box does; titled with the application's title. Ctrl+C in it puts
// ErrorBoxCopyText on the clipboard (in the details field itself it copies what is selected
// there, as an edit does). Returns when the box is closed.
void ShowErrorBox(const TErrorBoxContent& content, HWND owner);

}  // namespace proxytest
