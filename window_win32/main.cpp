#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "app/catalogue.h"
#include "app/settings.h"
#include "window_win32/captions.h"
#include "window_win32/form1.h"
#include "window_win32/message_loop.h"
#include "window_win32/wide_text.h"

namespace {

int Fail(const char* message) {
  MessageBoxW(nullptr, proxytest::TranslatedMessage(message).c_str(),
              proxytest::Wide(proxytest::captions::kApplication).c_str(), MB_ICONERROR | MB_OK);
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  // Version 6 of the common controls, which the manifest asks for, draws with visual styles.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  proxytest::SetLanguage(proxytest::UserLanguage());
  proxytest::TSettings settings;
  try {
    settings = proxytest::LoadSettings();
  } catch (const std::exception& failure) {
    return Fail(failure.what());
  }
  try {
    proxytest::TForm1 form(settings);
    form.Show(show);
    return proxytest::RunMessageLoop();
  } catch (const std::exception& failure) {
    return Fail(failure.what());
  }
}
