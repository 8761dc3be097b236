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

// A visible child control of parent with its control id, placed later by the window's layout.
HWND CreateChildControl(HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, int id,
                        DWORD ex_style = 0);

}  // namespace proxytest
