#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/form1_model.h"
#include "app/settings.h"
#include "window_win32/dpi_scale.h"

namespace proxytest {

class TAntiFreezeWin32;
class TDiagnosisDialog;
class THTTP;
class TSSLIOHandlerSocket;

// The proxy test window over the Win32 API: edits for the service URL and the proxy, the method
// group, the button and the memo that shows the reply. Positions are pixels of the client area
// at 96 dpi, scaled to the dpi of the monitor the window is on. What the window does is its form
// model's (TForm1Model): the window creates the controls from the model's initial state,
// forwards their notifications and draws what the model's events say. A click runs on the UI
// thread; the anti-freeze hook keeps delivering messages during its waits.
class TForm1 {
 public:
  static constexpr int kClientWidth = 328;
  // Below the design's controls, a row for the status line and "Diagnosticar".
  static constexpr int kStatusRowTop = 392;
  static constexpr int kStatusRowHeight = 25;
  static constexpr int kClientHeight = kStatusRowTop + kStatusRowHeight + 5;

  explicit TForm1(const TSettings& settings);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return window_; }
  TForm1Model& Model() { return *model_; }
  // Shows the window at its design position, or inside the monitor's work area.
  void Show(int how);
  // "Diagnosticar" (the window's context menu, Ctrl+D): opens a report view for the typed
  // fields; the window itself is left as it is.
  void OpenDiagnosis();

  // The window's two components, the model's: they live as long as the window, so the
  // connection, cookies and proxy authentication carry over from one click to the next.
  THTTP* Conexao;
  TSSLIOHandlerSocket* SSLIOHandlerSocket1;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void CreateControls();
  void AddToolTips();
  void AddToolTip(int id, const std::string& text);
  void ShowStatus();
  // The error box's "Salvar cadeia…" and "Confiar nesta CA", once the box has closed.
  void AskAndSaveChain(const TErrorBoxContent& content);
  void AskAndTrustCa(const TErrorBoxContent& content);
  // Fonts and positions for the window's dpi.
  void Layout();
  void Command(int id, int code);
  void ForwardEvents();
  void DrawModelEvents();
  void ShowBusyCursor();
  void ShowContextMenu(LPARAM where);
  // Sorts an input message that arrives while a request runs, for the model to judge.
  TFormInput InputKind(const MSG& message) const;
  std::optional<TFormField> FieldOf(int id) const;

  std::unique_ptr<TForm1Model> model_;
  std::unique_ptr<TAntiFreezeWin32> anti_freeze_;
  HWND window_ = nullptr;
  HWND tool_tips_ = nullptr;
  HACCEL accelerators_ = nullptr;
  UINT dpi_ = kDesignDpi;
  TFont font_;
  std::vector<std::unique_ptr<TDiagnosisDialog>> dialogs_;
};

}  // namespace proxytest
