#pragma once

#include <windows.h>

namespace proxytest {

// The icon in a window's caption.
enum TWindowIcon {
  wiNone,     // none of its own (the error box)
  wiProgram,  // the program's, resource 1
};

// Registers a top-level window class of the program under name, unless it is already: the
// dialog face behind the controls, the arrow, DefWindowProcW until the window takes its messages
// over. The class lasts as long as the program.
void RegisterWindowClass(const wchar_t* name, TWindowIcon icon);

}  // namespace proxytest
