#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/form1_model.h"
#include "diagnosis/diagnosis_session.h"
#include "window_win32/dpi_scale.h"

namespace proxytest {

// Posted to the owner when a report view's window has gone: its object may go too.
inline constexpr UINT kDiagnosisClosed = WM_APP + 2;

// The window's report view over a diagnosis session (diagnosis/diagnosis_session.h), which
// decides what it shows: the heading, each check as it ends and the verdict last. The dialog
// creates its controls, brings the session's lines to the UI thread and draws them (the verdict
// and its fix first once the run has ended), and forwards Copy (to the clipboard), Save (after
// asking for the file) and Close, which cancels the run. A window of its own,
// owned by the form and not modal. Its object outlives the window; destroying it waits for the
// run, whose every wait is bounded.
class TDiagnosisDialog {
 public:
  TDiagnosisDialog(const TFormDiagnosisRequest& request, HWND owner);
  ~TDiagnosisDialog();
  TDiagnosisDialog(const TDiagnosisDialog&) = delete;
  TDiagnosisDialog& operator=(const TDiagnosisDialog&) = delete;

  // False once its window has been closed.
  bool Open() const { return window_ != nullptr; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void CreateControls();
  void MakeFonts();
  void Layout();
  void ShowPending();
  void ShowLine(const std::string& line);
  void ToTop();
  void AskAndSave();

  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  HWND report_ = nullptr;
  HWND copy_ = nullptr;
  HWND save_ = nullptr;
  HWND close_ = nullptr;
  UINT dpi_ = kDesignDpi;
  TFont font_;
  TFont report_font_;
  // What the session's thread handed over and the window has not shown yet; before the session,
  // so that it outlives the run.
  std::mutex pending_mutex_;
  std::vector<std::string> pending_;
  bool pending_end_ = false;
  // The end has been shown.
  bool ended_ = false;
  TDiagnosisSession session_;
};

}  // namespace proxytest
