#pragma once

#include <windows.h>

#include <functional>

#include "app/error_box_content.h"

namespace proxytest {

// What the box's own buttons do, each given only when the box offers it: "Diagnosticar",
// "Salvar cadeia…", "Confiar nesta CA".
struct TErrorBoxActions {
  std::function<void()> Diagnose;
  std::function<void()> SaveChain;
  std::function<void()> TrustCa;
};

// The application's error box for a failed click, modal over owner (may be none): the error icon,
// the text with the fix under it, OK, a button for each action given, and — when the content has
// details — "Show Details..." that opens them below, as Qt's critical message box does; titled
// with the application's title. Ctrl+C in it puts ErrorBoxCopyText on the clipboard (in the
// details field itself it copies what is selected there, as an edit does). Returns when the box
// is closed, after the action of the button that closed it has run (it may open a dialog).
void ShowErrorBox(const TErrorBoxContent& content, HWND owner,
                  const TErrorBoxActions& actions = {});

}  // namespace proxytest
