/*
 * Turns sizes given at 96 dpi, or in points, into pixels of a given dpi, and measures windows and
 * texts to match. The windows build their layouts from these results and ask again when their dpi
 * changes.
 */
#include "window_win32/dpi_scale.h"

#include <string>

namespace proxytest {

int Scaled(int pixels, UINT dpi) {
  // MulDiv rounds to the nearest: 23 pixels at 144 dpi are 34.5 and give 35.
  return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

TFont MakeFont(const wchar_t* face, int points, UINT dpi) {
  // A negative height means character height, not cell height: 8 points at 96 dpi give -11.
  return TFont(CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                           FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face));
}

TFont MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
    return MakeFont(L"MS Shell Dlg 2", 8, dpi);
  return TFont(CreateFontIndirectW(&metrics.lfMessageFont));
}

void SetFontOfAll(HWND window, HFONT font) {
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // Visits direct children, not the children of those.
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

SIZE WindowSizeFor(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, width, height};
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

int TextWidth(HWND window, HFONT font, const wchar_t* text) {
  HDC dc = GetDC(window);
  const HGDIOBJ before = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::wstring(text).size()), &size);
  // The font is the caller's, so the DC gets its former one back before it is released.
  SelectObject(dc, before);
  ReleaseDC(window, dc);
  return size.cx;
}

}  // namespace proxytest
