#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace proxytest {

// The design's pixels are those of 96 dpi; the window is per-monitor DPI aware and scales them to
// the dpi of the monitor it is on.
inline constexpr UINT kDesignDpi = 96;

int Scaled(int pixels, UINT dpi);

struct TGdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
// A font the window owns; deleted with it.
using TFont = std::unique_ptr<std::remove_pointer_t<HFONT>, TGdiObjectDeleter>;

// The face at a point size, for dpi.
TFont MakeFont(const wchar_t* face, int points, UINT dpi);
// The font message boxes use, for dpi.
TFont MessageFont(UINT dpi);
// Gives the window and every child the font (not redrawn: they are about to be placed anew).
void SetFontOfAll(HWND window, HFONT font);
// The outer size of a window of that style whose client area is width × height.
SIZE WindowSizeFor(int width, int height, DWORD style, DWORD ex_style, UINT dpi);
// The width of the text in the font.
int TextWidth(HWND window, HFONT font, const wchar_t* text);

}  // namespace proxytest
