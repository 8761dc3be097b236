#include "window_win32/window_class.h"

namespace proxytest {

void RegisterWindowClass(const wchar_t* name, TWindowIcon icon) {
  const HINSTANCE program = GetModuleHandleW(nullptr);
  WNDCLASSEXW known{};
  known.cbSize = sizeof(known);
  if (GetClassInfoExW(program, name, &known)) return;
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = DefWindowProcW;
  type.hInstance = program;
  if (icon == wiProgram) type.hIcon = LoadIconW(program, MAKEINTRESOURCEW(1));
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  type.lpszClassName = name;
  // A class that cannot be registered shows as the window that cannot be created.
  RegisterClassExW(&type);
}

HWND CreateChildControl(HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, int id,
                        DWORD ex_style) {
  return CreateWindowExW(ex_style, type, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace proxytest
