/*
 * Shows a running diagnosis in a window of its own. The session calls OnLine and OnEnd on its
 * thread; they store what they bring under pending_mutex_ and post kLinesArrived, and ShowPending
 * then takes it over on the UI thread, where the controls are touched. When the run ends, the
 * summary goes in above the lines and Copy and Save are enabled. Closing the window cancels the
 * run and posts kDiagnosisClosed, upon which the owner can delete the object.
 */
#include "window_win32/diagnosis_dialog.h"

#include "window_win32/captions.h"
#include "window_win32/clipboard.h"
#include "window_win32/control_ids.h"
#include "window_win32/save_dialog.h"
#include "window_win32/wide_text.h"
#include "window_win32/window_class.h"

namespace proxytest {

namespace {

// Pixels at 96 dpi.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kMargin = 9;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
// The session's thread has handed lines over.
constexpr UINT kLinesArrived = WM_APP + 1;

}  // namespace

// Builds the window completely before the session starts, because lines may arrive as soon as it
// runs.
TDiagnosisDialog::TDiagnosisDialog(const TFormDiagnosisRequest& request, HWND owner)
    : owner_(owner), session_(request) {
  RegisterWindowClass(kDiagnosisDialogClass, wiProgram);
  window_ = CreateWindowExW(
      kExStyle, kDiagnosisDialogClass, Translated(captions::kDiagnosis).c_str(), kStyle,
      CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_ != nullptr) {
    // The object's pointer goes in before Procedure does, so Procedure finds it from its first
    // message on.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
    dpi_ = GetDpiForWindow(window_);
    CreateControls();
    MakeFonts();
    RECT place{};
    GetWindowRect(window_, &place);
    // 640 x 480 is the client area, which at 144 dpi becomes 960 x 720; the frame is added to
    // that.
    const SIZE outer =
        WindowSizeFor(Scaled(kWidth, dpi_), Scaled(kHeight, dpi_), kStyle, kExStyle, dpi_);
    SetWindowPos(window_, nullptr, place.left, place.top, outer.cx, outer.cy, SWP_NOZORDER);
    Layout();
    ShowWindow(window_, SW_SHOW);
  }
  ShowLine(session_.Heading());
  // The session reports on its own thread: the lines wait here and the window is told. A message
  // to a window already gone is dropped; the lines with it go with this object.
  HWND told = window_;
  // The handle is captured by value: window_ is cleared on the UI thread when the window goes, and
  // the session's thread must not read it.
  session_.OnLine = [this, told](TDiagnosisSession*, const std::string& line) {
    {
      const std::lock_guard lock(pending_mutex_);
      pending_.push_back(line);
    }
    // Posted outside the lock and not sent, so the session's thread never waits for the UI thread
    // to draw.
    PostMessageW(told, kLinesArrived, 0, 0);
  };
  session_.OnEnd = [this, told](TDiagnosisSession*) {
    {
      const std::lock_guard lock(pending_mutex_);
      pending_end_ = true;
    }
    PostMessageW(told, kLinesArrived, 0, 0);
  };
  session_.Start();
}

// DestroyWindow runs WM_DESTROY and WM_NCDESTROY before it returns, so the run is already
// cancelled when the members go, session_ first as the last declared.
TDiagnosisDialog::~TDiagnosisDialog() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void TDiagnosisDialog::CreateControls() {
  // Wrapped at the view's width.
  report_ = CreateChildControl(
      window_, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
      ciReport, WS_EX_CLIENTEDGE);
  copy_ = CreateChildControl(window_, L"BUTTON", Translated(captions::kCopy).c_str(),
                             WS_TABSTOP | WS_DISABLED, ciCopy);
  save_ = CreateChildControl(window_, L"BUTTON", Translated(captions::kSave).c_str(),
                             WS_TABSTOP | WS_DISABLED, ciSave);
  close_ = CreateChildControl(window_, L"BUTTON", Translated(captions::kClose).c_str(), WS_TABSTOP,
                              ciClose);
}

void TDiagnosisDialog::MakeFonts() {
  font_ = MessageFont(dpi_);
  // 9 points at 96 dpi are 12 pixels; the negative sign asks for character height, not cell
  // height.
  report_font_ =
      TFont(CreateFontW(-MulDiv(9, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New"));
  SetFontOfAll(window_, font_.get());
  // After SetFontOfAll, which has just given the report the message font as well.
  SendMessageW(report_, WM_SETFONT, reinterpret_cast<WPARAM>(report_font_.get()), FALSE);
}

// With a client area of 640 x 480 at 96 dpi the buttons' top is 480 - 9 - 23 = 448 and the report
// is 622 x 430. Close stands at 640 - 9 - 75 = 556, Save at 477 and Copy at 398, each 75 + 4
// further left.
void TDiagnosisDialog::Layout() {
  RECT client{};
  GetClientRect(window_, &client);
  const int margin = Scaled(kMargin, dpi_);
  const int width = Scaled(kButtonWidth, dpi_);
  const int height = Scaled(kButtonHeight, dpi_);
  const int top = client.bottom - margin - height;
  MoveWindow(report_, margin, margin, client.right - margin * 2, top - margin * 2, TRUE);
  int left = client.right - margin - width;
  for (HWND button : {close_, save_, copy_}) {
    MoveWindow(button, left, top, width, height, TRUE);
    left -= width + margin / 2;
  }
}

// Takes all that is waiting in one swap and draws with the lock released, so the session's thread
// can go on adding lines. One message may thus show the lines of several, and the later ones find
// nothing.
void TDiagnosisDialog::ShowPending() {
  std::vector<std::string> lines;
  bool ended = false;
  {
    const std::lock_guard lock(pending_mutex_);
    lines.swap(pending_);
    ended = pending_end_;
  }
  for (const std::string& line : lines)
    ShowLine(line);
  // Messages still queued after the end see pending_end_ set as well; ended_ keeps the summary
  // from being inserted twice.
  if (ended && !ended_) {
    ended_ = true;
    // The answer first: the verdict and what to do, above the checks that led to it.
    const std::wstring summary = WideWithCrLf(session_.Summary()) + L"\r\n\r\n";
    // An empty selection at 0 makes EM_REPLACESEL insert before the first line and replace
    // nothing.
    SendMessageW(report_, EM_SETSEL, 0, 0);
    SendMessageW(report_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(summary.c_str()));
    ToTop();
    EnableWindow(copy_, TRUE);
    EnableWindow(save_, TRUE);
  }
}

// Where a report is read from: its start, whatever was added below.
void TDiagnosisDialog::ToTop() {
  SendMessageW(report_, EM_SETSEL, 0, 0);
  SendMessageW(report_, EM_SCROLLCARET, 0, 0);
}

// Appends at the end of the text. The line break goes before a line, not after it, so the first
// one has none and the report does not end in an empty line. Does nothing once the report control
// is gone.
void TDiagnosisDialog::ShowLine(const std::string& line) {
  if (report_ == nullptr) return;
  const int end = GetWindowTextLengthW(report_);
  SendMessageW(report_, EM_SETSEL, end, end);
  const std::wstring text = (end > 0 ? L"\r\n" : L"") + WideWithCrLf(line);
  SendMessageW(report_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  ToTop();
}

void TDiagnosisDialog::AskAndSave() {
  const std::optional<std::string> file =
      AskSavePath(window_, {Wide(captions::kSaveDefaultName), Translated(captions::kSaveTitle),
                            Translated(captions::kTextFilter), L"*.txt", L"txt",
                            Translated(captions::kJsonFilter), L"*.json"});
  // No file means the user cancelled the dialog, and nothing is written or said.
  if (file && !session_.SaveReport(*file)) ShowLine(TDiagnosisSession::SaveFailureLine(*file));
}

LRESULT CALLBACK TDiagnosisDialog::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* dialog = reinterpret_cast<TDiagnosisDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (dialog == nullptr) return DefWindowProcW(window, message, w, l);
  return dialog->Handle(message, w, l);
}

LRESULT TDiagnosisDialog::Handle(UINT message, WPARAM w, LPARAM l) {
  // Kept aside because WM_NCDESTROY clears window_ before the call of DefWindowProcW below.
  HWND window = window_;
  switch (message) {
    case kLinesArrived:
      ShowPending();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case ciCopy:
          PutOnClipboard(window_, WideWithCrLf(session_.ReportText()));
          break;
        case ciSave:
          AskAndSave();
          break;
        case ciClose:
        case IDCANCEL:
          DestroyWindow(window_);
          break;
        default:
          break;
      }
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(w);
      // The fonts follow the new dpi first; the placing below then uses the size Windows suggests.
      MakeFonts();
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // SetWindowPos brings a WM_SIZE only if the size changes; this call covers the other case.
      Layout();
      return 0;
    }
    case WM_DESTROY:
      // The view is going: the run stops at its next wait and tells nothing more.
      session_.Cancel();
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      report_ = nullptr;
      // Posted, not sent: the owner deletes this object on receiving it, which must not happen
      // while Handle is still running.
      PostMessageW(owner_, kDiagnosisClosed, 0, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace proxytest
