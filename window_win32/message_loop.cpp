#include "window_win32/message_loop.h"

#include <map>

namespace proxytest {

namespace {

std::map<HWND, HACCEL>& Accelerators() {
  static std::map<HWND, HACCEL> tables;
  return tables;
}

}  // namespace

void SetAccelerators(HWND window, HACCEL accelerators) {
  if (accelerators == nullptr) {
    Accelerators().erase(window);
  } else {
    Accelerators()[window] = accelerators;
  }
}

void DeliverMessage(MSG& message) {
  HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root != nullptr) {
    const auto table = Accelerators().find(root);
    if (table != Accelerators().end() && TranslateAcceleratorW(root, table->second, &message))
      return;
    if (IsDialogMessageW(root, &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
    DeliverMessage(message);
  return static_cast<int>(message.wParam);
}

void RunModalLoop(const std::function<bool()>& done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    DeliverMessage(message);
  }
}

bool DeliverPending(const TMessagePasses& passes) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (passes && IsUserInput(message.message) && !passes(message)) continue;
    DeliverMessage(message);
  }
  return true;
}

bool IsUserInput(UINT message) {
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) return message != WM_MOUSEMOVE;
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return true;
  switch (message) {
    case WM_TOUCH:
    case WM_POINTERDOWN:
    case WM_POINTERUP:
    case WM_POINTERWHEEL:
    case WM_POINTERHWHEEL:
      return true;
    default:
      return false;
  }
}

}  // namespace proxytest
