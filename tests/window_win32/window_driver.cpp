// window_driver.exe: drives proxytest.exe's windows from another process under the same Wine
// prefix, as a person would through the window system: finds a window by its class, reads and
// sets its controls' texts, clicks, types keys, closes it, measures it and saves a picture of
// it. One command per run, on the desktop WINDOW_DRIVER_DESKTOP names (else the default one); what
// it reads goes to standard output as UTF-8. Exit status 0 when the command did what it says, 1
// when it timed out or found no window, 2 for a wrong command.
//
//   window_driver.exe wait CLASS MS              a visible window of CLASS within MS
//   window_driver.exe gone CLASS MS              no window of CLASS within MS
//   window_driver.exe text CLASS ID              the text of control ID (0: the window's title)
//   window_driver.exe wait-text CLASS ID TEXT MS control ID holds TEXT within MS; prints it
//   window_driver.exe set CLASS ID TEXT          sets control ID's text (as typing would)
//   window_driver.exe click CLASS ID             clicks button ID with the mouse
//   window_driver.exe keys CLASS KEY...          types keys into the window: tab, return, escape,
//                                                ctrl+c, ctrl+d, alt+f4, or one letter
//   window_driver.exe focus CLASS                the identifier of the control with the focus
//   window_driver.exe checked CLASS ID           1 when button ID is checked, else 0
//   window_driver.exe place CLASS [ID]           left top width height and the window's dpi: of
//                                                the client area on the screen, or of control
//                                                ID in the client area
//   window_driver.exe close CLASS                asks the window to close (its close button)
//   window_driver.exe clipboard                  the clipboard's text
//   window_driver.exe shot CLASS FILE.bmp        a picture of the window, frame and all
//   window_driver.exe texts CLASS                every child's identifier, class and text
//   window_driver.exe list                       every top-level window: class, title, visible
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

void Print(const std::wstring& text) {
  const std::string bytes = Utf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

HWND Find(const wchar_t* type) {
  HWND window = FindWindowW(type, nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND Target(const wchar_t* type, const wchar_t* id) {
  HWND window = Find(type);
  if (window == nullptr) return nullptr;
  const int number = std::wcstol(id, nullptr, 10);
  return number == 0 ? window : GetDlgItem(window, number);
}

// Read across processes: a window that is busy for more than this is not answering.
constexpr UINT kAnswerMs = 5000;

bool TextOf(HWND window, std::wstring& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length))
    return false;
  text.assign(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kAnswerMs, &got))
    return false;
  text.resize(got);
  return true;
}

template <typename Check>
bool Within(const wchar_t* ms, Check check) {
  const ULONGLONG end = GetTickCount64() + std::wcstoul(ms, nullptr, 10);
  for (;;) {
    if (check()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
}

void Key(std::vector<INPUT>& inputs, WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  inputs.push_back(input);
}

// One key with its modifiers, pressed and released.
bool Type(const std::wstring& name) {
  std::vector<WORD> modifiers;
  std::wstring key = name;
  for (const auto& [prefix, modifier] :
       {std::pair{L"ctrl+", VK_CONTROL}, std::pair{L"alt+", VK_MENU},
        std::pair{L"shift+", VK_SHIFT}}) {
    if (key.rfind(prefix, 0) == 0) {
      modifiers.push_back(static_cast<WORD>(modifier));
      key = key.substr(std::wcslen(prefix));
    }
  }
  WORD code = 0;
  if (key == L"tab") code = VK_TAB;
  if (key == L"return") code = VK_RETURN;
  if (key == L"escape") code = VK_ESCAPE;
  if (key == L"f4") code = VK_F4;
  if (key.size() == 1) code = static_cast<WORD>(std::towupper(key[0]));
  if (code == 0) return false;
  std::vector<INPUT> inputs;
  for (WORD modifier : modifiers)
    Key(inputs, modifier, false);
  Key(inputs, code, false);
  Key(inputs, code, true);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
    Key(inputs, *it, true);
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// The thread of the window whose input it is, as GetFocus sees it there.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

bool SaveBitmap(HWND window, const wchar_t* path) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;  // bottom-up, as a BMP file keeps its rows
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ before = SelectObject(memory, picture);
  const bool copied =
      BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != FALSE;
  GdiFlush();
  bool saved = false;
  if (copied) {
    const DWORD size = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(format.bmiHeader);
    file.bfSize = file.bfOffBits + size;
    if (FILE* out = _wfopen(path, L"wb")) {
      saved = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
              std::fwrite(&format.bmiHeader, sizeof(format.bmiHeader), 1, out) == 1 &&
              std::fwrite(bits, size, 1, out) == 1;
      saved = std::fclose(out) == 0 && saved;
    }
  }
  SelectObject(memory, before);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

BOOL CALLBACK ListWindow(HWND window, LPARAM) {
  wchar_t type[256] = {};
  GetClassNameW(window, type, 256);
  std::wstring title;
  TextOf(window, title);
  Print(std::wstring(type) + L" \"" + title + L"\"" +
        (IsWindowVisible(window) ? L" visible\n" : L"\n"));
  return TRUE;
}

int Run(const std::vector<std::wstring>& args) {
  const auto arg = [&](size_t i) { return i < args.size() ? args[i].c_str() : L""; };
  const std::wstring& command = args[0];
  if (command == L"clipboard") {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) Print(static_cast<const wchar_t*>(GlobalLock(data)));
    if (data != nullptr) GlobalUnlock(data);
    CloseClipboard();
    return data != nullptr ? 0 : 1;
  }
  if (command == L"list") {
    EnumWindows(&ListWindow, 0);
    return 0;
  }
  if (command == L"texts") {
    // Every child's text: a system message box has no identifiers of its own.
    HWND window = Find(arg(1));
    if (window == nullptr) return 1;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      std::wstring text;
      TextOf(child, text);
      wchar_t type[256] = {};
      GetClassNameW(child, type, 256);
      Print(std::to_wstring(GetDlgCtrlID(child)) + L" " + type + L" " + text + L"\n");
    }
    return 0;
  }
  const wchar_t* type = arg(1);
  if (command == L"wait") return Within(arg(2), [&] { return Find(type) != nullptr; }) ? 0 : 1;
  if (command == L"gone")
    return Within(arg(2), [&] { return !FindWindowW(type, nullptr); }) ? 0 : 1;
  HWND window = Find(type);
  if (window == nullptr) return 1;
  if (command == L"text" || command == L"wait-text") {
    HWND control = Target(type, arg(2));
    std::wstring text;
    const bool read =
        command == L"text" ? control != nullptr && TextOf(control, text) : Within(arg(4), [&] {
          return control != nullptr && TextOf(control, text) &&
                 text.find(arg(3)) != std::wstring::npos;
        });
    Print(text);
    return read ? 0 : 1;
  }
  if (command == L"set") {
    HWND control = Target(type, arg(2));
    DWORD_PTR done = 0;
    return control != nullptr &&
                   SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(3)),
                                       SMTO_ABORTIFHUNG, kAnswerMs, &done)
               ? 0
               : 1;
  }
  if (command == L"click") {
    // Posted as the mouse posts it: the window may be busy, and its filter judges mouse input.
    HWND control = Target(type, arg(2));
    if (control == nullptr) return 1;
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    return 0;
  }
  if (command == L"keys") {
    SetForegroundWindow(window);
    for (size_t i = 2; i < args.size(); ++i) {
      if (!Type(args[i])) return 2;
      Sleep(100);
    }
    return 0;
  }
  if (command == L"focus") {
    HWND focus = FocusOf(window);
    Print(std::to_wstring(focus != nullptr ? GetDlgCtrlID(focus) : 0));
    return focus != nullptr ? 0 : 1;
  }
  if (command == L"checked") {
    HWND control = Target(type, arg(2));
    DWORD_PTR state = 0;
    if (control == nullptr ||
        !SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &state))
      return 1;
    Print(state == BST_CHECKED ? L"1" : L"0");
    return 0;
  }
  if (command == L"place") {
    RECT place{};
    if (args.size() > 2) {
      // The control's outer rectangle in its window's client area.
      HWND control = Target(type, arg(2));
      if (control == nullptr) return 1;
      GetWindowRect(control, &place);
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    } else {
      GetClientRect(window, &place);
      MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&place), 2);
    }
    Print(std::to_wstring(place.left) + L" " + std::to_wstring(place.top) + L" " +
          std::to_wstring(place.right - place.left) + L" " +
          std::to_wstring(place.bottom - place.top) + L" " +
          std::to_wstring(GetDpiForWindow(window)));
    return 0;
  }
  if (command == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == L"shot") return SaveBitmap(window, arg(2)) ? 0 : 1;
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The driver measures in the window's own pixels.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) return 2;
  // What it reads goes out as it is: no LF is made CR LF on the way.
  _setmode(_fileno(stdout), _O_BINARY);
  // The windows it looks for are on that desktop (Wine's "explorer /desktop=NAME,WxH" makes
  // one with a frame drawn around every window).
  // A desktop still being made is waited for as its window is; one that has gone has no window.
  if (const wchar_t* name = _wgetenv(L"WINDOW_DRIVER_DESKTOP"); name != nullptr && *name) {
    const std::wstring command = argv[1];
    HDESK desktop = nullptr;
    Within(command == L"wait" && argc > 3 ? argv[3] : L"0", [&] {
      desktop = OpenDesktopW(name, 0, FALSE, GENERIC_ALL);
      return desktop != nullptr;
    });
    if (desktop == nullptr) return command == L"gone" ? 0 : 1;
    if (!SetThreadDesktop(desktop)) return 1;
  }
  return Run(std::vector<std::wstring>(argv + 1, argv + argc));
}
