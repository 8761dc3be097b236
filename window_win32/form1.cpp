#include "window_win32/form1.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/catalogue.h"
#include "app/proxy_click.h"
#include "window_win32/anti_freeze_win32.h"
#include "window_win32/captions.h"
#include "window_win32/control_ids.h"
#include "window_win32/diagnosis_dialog.h"
#include "window_win32/error_box.h"
#include "window_win32/save_dialog.h"
#include "window_win32/wide_text.h"
#include "window_win32/window_class.h"

namespace proxytest {

namespace {

// Where the window first appears, as designed (pixels at 96 dpi).
constexpr int kDesignLeft = 192;
constexpr int kDesignTop = 124;
// "MS Sans Serif" at 8 point; Windows maps it to its TrueType look-alike.
constexpr const wchar_t* kFontFace = L"MS Sans Serif";
constexpr int kFontPoints = 8;
// A single, fixed border: the window neither resizes nor maximises.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
// The radio items sit inside the group's frame, below its caption, in two equal columns.
constexpr int kRadioInset = 8;
constexpr int kRadioTop = 14;
constexpr int kRadioHeight = 16;
// The status line fills the row left of "Diagnosticar", in two lines where one is too short.
constexpr int kStatusLeft = 16;
constexpr int kStatusWidth = 216;
// Often enough that the status line's whole seconds turn when they pass.
constexpr UINT kStatusTimerMs = 250;
constexpr UINT_PTR kStatusTimer = 1;

// A control of the design: its place at 96 dpi, its class and style. Created in this order,
// which is the tab order (Edit1, Edit2, Edit3, Edit4, Memo1, Edit5, Button1, the method items).
struct TControlDesign {
  int Id;
  const wchar_t* Type;
  DWORD Style;
  DWORD ExStyle;
  RECT Place;  // left, top, width, height
};

constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr TControlDesign kControls[] = {
    {ciEdit1, L"EDIT", kEdit | WS_GROUP, WS_EX_CLIENTEDGE, {72, 44, 241, 21}},
    {ciEdit2, L"EDIT", kEdit | WS_GROUP, WS_EX_CLIENTEDGE, {72, 68, 241, 21}},
    {ciEdit3, L"EDIT", kEdit | WS_GROUP, WS_EX_CLIENTEDGE, {72, 92, 241, 21}},
    {ciEdit4, L"EDIT", kEdit | WS_GROUP | ES_PASSWORD, WS_EX_CLIENTEDGE, {72, 116, 241, 21}},
    {ciMemo1,
     L"EDIT",
     WS_TABSTOP | WS_GROUP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
     WS_EX_CLIENTEDGE,
     {72, 144, 241, 201}},
    {ciEdit5, L"EDIT", kEdit | WS_GROUP, WS_EX_CLIENTEDGE, {72, 20, 241, 21}},
    {ciButton1, L"BUTTON", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, {240, 360, 75, 25}},
    // The method items' places are the group's columns (Layout).
    {ciRadioGet, L"BUTTON", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, {}},
    {ciRadioPost, L"BUTTON", BS_AUTORADIOBUTTON, 0, {}},
    // Beside the design, after it in the tab order.
    {ciDiagnoseButton,
     L"BUTTON",
     WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON,
     0,
     {240, TForm1::kStatusRowTop, 75, TForm1::kStatusRowHeight}},
    // Last in the order, so the group's frame is drawn below its items.
    {ciRadioGroup1, L"BUTTON", WS_GROUP | WS_CLIPSIBLINGS | BS_GROUPBOX, 0, {72, 352, 161, 33}},
    // Labels size themselves to their caption: the widths given are those of the design's font.
    {ciLabel5, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, {16, 24, 25, 13}},
    {ciLabel1, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, {16, 48, 42, 13}},
    {ciLabel2, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, {16, 72, 28, 13}},
    {ciLabel3, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, {16, 96, 39, 13}},
    {ciLabel4, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, {16, 120, 34, 13}},
    {ciStatusLine,
     L"STATIC",
     SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL | SS_NOTIFY,
     0,
     {kStatusLeft, TForm1::kStatusRowTop, kStatusWidth, TForm1::kStatusRowHeight}},
};

const std::pair<TControlId, TFormField> kFields[] = {{ciEdit5, ffUrl},
                                                     {ciEdit1, ffProxyServer},
                                                     {ciEdit2, ffProxyPort},
                                                     {ciEdit3, ffProxyUser},
                                                     {ciEdit4, ffProxyPassword}};

HWND Control(HWND window, int id) {
  return GetDlgItem(window, id);
}

// Tab leaves the memo, as it leaves the edits (the memo keeps Return for its new lines).
LRESULT CALLBACK MemoProcedure(HWND memo, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
  LRESULT result = DefSubclassProc(memo, message, w, l);
  if (message == WM_GETDLGCODE && l != 0) {
    const MSG* key = reinterpret_cast<const MSG*>(l);
    if (key->message == WM_KEYDOWN && key->wParam == VK_TAB)
      result &= ~(DLGC_WANTMESSAGE | DLGC_WANTTAB | DLGC_WANTALLKEYS);
  }
  return result;
}

// Exceptions never cross the message loop: what escapes a handler is shown as the box shows a
// failed click.
void ShowUnexpected(HWND window) {
  try {
    ShowErrorBox(ErrorBoxFor(std::current_exception(), nullptr), window);
  } catch (...) {
    std::fputs("proxytest: the error box could not be shown\n", stderr);
  }
}

// The system's message box, titled with the application's title.
int Ask(HWND owner, const std::string& text, UINT style) {
  return MessageBoxW(owner, Wide(text).c_str(), Wide(captions::kApplication).c_str(), style);
}

}  // namespace

TForm1::TForm1(const TSettings& settings)
    : model_(std::make_unique<TForm1Model>(settings)),
      anti_freeze_(std::make_unique<TAntiFreezeWin32>()) {
  Conexao = model_->ProxyTest().Conexao;
  SSLIOHandlerSocket1 = model_->ProxyTest().SSLIOHandlerSocket1;
  RegisterWindowClass(kForm1Class, wiProgram);
  window_ = CreateWindowExW(kExStyle, kForm1Class, Translated(captions::kForm1).c_str(), kStyle,
                            kDesignLeft, kDesignTop, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) throw EException(captions::kNoWindow);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
  dpi_ = GetDpiForWindow(window_);
  CreateControls();
  Layout();
  ForwardEvents();
  DrawModelEvents();
}

TForm1::~TForm1() {
  dialogs_.clear();
  if (window_ != nullptr) DestroyWindow(window_);
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
}

void TForm1::CreateControls() {
  const TForm1Model& model = *model_;
  for (const TControlDesign& design : kControls) {
    CreateChildControl(window_, design.Type, L"", design.Style, design.Id, design.ExStyle);
  }
  const std::pair<int, const char*> captions[] = {
      {ciLabel5, captions::kLabel5},      {ciLabel1, captions::kLabel1},
      {ciLabel2, captions::kLabel2},      {ciLabel3, captions::kLabel3},
      {ciLabel4, captions::kLabel4},      {ciRadioGroup1, captions::kRadioGroup1},
      {ciRadioGet, captions::kGet},       {ciRadioPost, captions::kPost},
      {ciButton1, model.ButtonCaption()}, {ciDiagnoseButton, TForm1Model::kDiagnoseCaption},
  };
  for (const auto& [id, caption] : captions)
    SetWindowTextW(Control(window_, id), Translated(caption).c_str());
  for (const auto& [id, field] : kFields)
    SetWindowTextW(Control(window_, id), Wide(model.FieldText(field)).c_str());
  SetWindowTextW(Control(window_, ciMemo1), WideWithCrLf(model.MemoText()).c_str());
  const int item = model.Fields().ItemIndex;
  if (item == 0 || item == 1)
    SendMessageW(Control(window_, item == 0 ? ciRadioGet : ciRadioPost), BM_SETCHECK, BST_CHECKED,
                 0);
  SetWindowTextW(Control(window_, ciStatusLine), Wide(model.StatusText()).c_str());
  SetWindowSubclass(Control(window_, ciMemo1), &MemoProcedure, 0, 0);
  AddToolTips();
  SetFocus(Control(window_, ciEdit1));
}

// A proxy found for `auto`: where it came from goes into the edits' tool tips. The status line's
// tip holds its whole text (two lines fit the row).
void TForm1::AddToolTips() {
  tool_tips_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               0, 0, 0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(tool_tips_, TTM_SETMAXTIPWIDTH, 0, Scaled(400, dpi_));
  if (!model_->ProxySource().empty()) {
    AddToolTip(ciEdit1, TrMessage(model_->ProxySource()));
    AddToolTip(ciEdit2, TrMessage(model_->ProxySource()));
  }
  AddToolTip(ciStatusLine, model_->StatusText());
}

void TForm1::AddToolTip(int id, const std::string& text) {
  std::wstring tip = Wide(text);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(window_, id));
  tool.lpszText = tip.data();
  // Adding again replaces the text.
  SendMessageW(tool_tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tool_tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::ShowStatus() {
  SetWindowTextW(Control(window_, ciStatusLine), Wide(model_->StatusText()).c_str());
  AddToolTip(ciStatusLine, model_->StatusText());
}

void TForm1::Layout() {
  font_ = MakeFont(kFontFace, kFontPoints, dpi_);
  SetFontOfAll(window_, font_.get());
  for (const TControlDesign& design : kControls) {
    HWND control = Control(window_, design.Id);
    RECT place = design.Place;
    if (design.Id >= ciLabel5 && design.Id <= ciLabel4) {
      const std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
      GetWindowTextW(control, const_cast<wchar_t*>(caption.data()),
                     static_cast<int>(caption.size()));
      place.right = std::max<LONG>(Scaled(place.right, dpi_),
                                   TextWidth(control, font_.get(), caption.c_str()));
    } else {
      place.right = Scaled(place.right, dpi_);
    }
    if (design.Id == ciRadioGet || design.Id == ciRadioPost) {
      const int column = (161 - 2 * kRadioInset) / 2;
      place = {72 + kRadioInset + (design.Id == ciRadioPost ? column : 0), 352 + kRadioTop,
               Scaled(column, dpi_), kRadioHeight};
    }
    MoveWindow(control, Scaled(place.left, dpi_), Scaled(place.top, dpi_), place.right,
               Scaled(place.bottom, dpi_), FALSE);
  }
  const SIZE outer = WindowSizeFor(Scaled(kClientWidth, dpi_), Scaled(kClientHeight, dpi_), kStyle,
                                   kExStyle, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window_, nullptr, TRUE);
}

void TForm1::Show(int how) {
  // The design position, scaled, where the monitor allows it; else inside its work area. A
  // window's position is that of its frame.
  RECT frame{};
  GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  POINT place{Scaled(kDesignLeft, dpi_), Scaled(kDesignTop, dpi_)};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromPoint(place, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    const RECT& room = monitor.rcWork;
    place.x = std::max(room.left, std::min(place.x, room.right - width));
    place.y = std::max(room.top, std::min(place.y, room.bottom - height));
  }
  SetWindowPos(window_, nullptr, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(window_, how);
  UpdateWindow(window_);
  SetFocus(Control(window_, ciEdit1));
}

void TForm1::ForwardEvents() {
  // Beside the design, not in it: the window's context menu and a shortcut.
  ACCEL diagnose{FCONTROL | FVIRTKEY, 'D', ciDiagnose};
  accelerators_ = CreateAcceleratorTableW(&diagnose, 1);
  SetAccelerators(window_, accelerators_);
  anti_freeze_->OnCancel = [this] { model_->CloseTransport(); };
}

void TForm1::DrawModelEvents() {
  model_->OnMemoChange = [this](TForm1Model* sender) {
    SetWindowTextW(Control(window_, ciMemo1), WideWithCrLf(sender->MemoText()).c_str());
    UpdateWindow(Control(window_, ciMemo1));
  };
  model_->OnBusyChange = [this](TForm1Model* sender) {
    SetWindowTextW(Control(window_, ciButton1), Translated(sender->ButtonCaption()).c_str());
    ShowBusyCursor();
    // Its WM_TIMER comes through the hook during the request.
    if (sender->Busy()) {
      SetTimer(window_, kStatusTimer, kStatusTimerMs, nullptr);
    } else {
      KillTimer(window_, kStatusTimer);
    }
  };
  model_->OnStatusChange = [this](TForm1Model*) { ShowStatus(); };
  model_->OnCancelMark = [this](TForm1Model*, bool cancel) {
    if (cancel) {
      anti_freeze_->RequestCancel();
    } else {
      anti_freeze_->ClearCancel();
    }
  };
  model_->OnRequest = [this](TForm1Model* sender, const std::function<void()>& request) {
    anti_freeze_->Passes = [this, sender](const MSG& message) {
      return sender->PassesWhileBusy(InputKind(message));
    };
    request();
    // The input that arrived meanwhile goes, judged as during the request.
    DeliverPending(anti_freeze_->Passes);
    anti_freeze_->Passes = nullptr;
  };
  model_->OnErrorBox = [this](TForm1Model*, const TErrorBoxContent& content) {
    TErrorBoxActions actions;
    actions.Diagnose = [this] { OpenDiagnosis(); };
    if (!content.ChainPem.empty())
      actions.SaveChain = [this, content] { AskAndSaveChain(content); };
    if (content.OfferedCa) actions.TrustCa = [this, content] { AskAndTrustCa(content); };
    ShowErrorBox(content, window_, actions);
  };
  model_->OnClose = [this](TForm1Model*) { DestroyWindow(window_); };
}

void TForm1::ShowBusyCursor() {
  POINT where{};
  GetCursorPos(&where);
  HWND under = WindowFromPoint(where);
  if (under != nullptr && GetAncestor(under, GA_ROOT) == window_)
    SetCursor(LoadCursorW(nullptr, model_->Busy() ? IDC_APPSTARTING : IDC_ARROW));
}

void TForm1::ShowContextMenu(LPARAM where) {
  POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  // From the keyboard (Shift+F10, the menu key): below the window's top-left corner.
  if (where == -1) {
    at = {0, 0};
    ClientToScreen(window_, &at);
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, ciDiagnose,
              (Translated(TForm1Model::kDiagnoseCaption) + Wide(captions::kShortcutCtrlD)).c_str());
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_,
                 nullptr);
  DestroyMenu(menu);
}

void TForm1::OpenDiagnosis() {
  dialogs_.push_back(std::make_unique<TDiagnosisDialog>(model_->DiagnosisRequest(), window_));
}

void TForm1::AskAndSaveChain(const TErrorBoxContent& content) {
  const std::optional<std::string> file =
      AskSavePath(window_, {Wide(kSaveChainFileName), Translated(kSaveChainTitle),
                            Translated(captions::kPemFilter), L"*.pem", L"pem", L"", L""});
  if (file && !TForm1Model::SaveChain(content, *file))
    Ask(window_, TrArgs(kSaveChainFailure, {*file}), MB_ICONWARNING | MB_OK);
}

void TForm1::AskAndTrustCa(const TErrorBoxContent& content) {
  const TForm1Model::TTrustOutcome outcome =
      model_->TrustOfferedCa(content, [this](const std::string& question) {
        // No is the default: a CA is trusted only when the user says so.
        return Ask(window_, question, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES;
      });
  if (outcome.Message.empty()) return;
  Ask(window_, outcome.Message, (outcome.Written ? MB_ICONINFORMATION : MB_ICONWARNING) | MB_OK);
}

std::optional<TFormField> TForm1::FieldOf(int id) const {
  for (const auto& [control, field] : kFields)
    if (control == id) return field;
  return std::nullopt;
}

void TForm1::Command(int id, int code) {
  if (const std::optional<TFormField> field = FieldOf(id)) {
    if (code == EN_CHANGE) model_->SetFieldText(*field, WindowTextUtf8(Control(window_, id)));
    return;
  }
  switch (id) {
    case ciButton1:
      if (code == BN_CLICKED) model_->ButtonClicked();
      break;
    case IDOK: {
      // Return (and Enter) in an edit, or on the button, runs the test as the button would.
      const int focus = GetDlgCtrlID(GetFocus());
      if (FieldOf(focus) || focus == ciButton1) model_->ButtonClicked();
      break;
    }
    case ciRadioGet:
    case ciRadioPost:
      if (code == BN_CLICKED) model_->SetItemIndex(id == ciRadioGet ? 0 : 1);
      break;
    case ciDiagnose:
    case ciDiagnoseButton:
      OpenDiagnosis();
      break;
    default:
      break;
  }
}

TFormInput TForm1::InputKind(const MSG& message) const {
  switch (message.message) {
    case WM_KEYDOWN:
      return message.wParam == VK_ESCAPE ? fiEscapeKey : fiOtherKey;
    case WM_SYSKEYDOWN:
      // Alt+F4 asks the window itself to close.
      return message.wParam == VK_F4 ? fiWindowClose : fiOtherKey;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK:
      return message.hwnd == Control(window_, ciButton1) ? fiButtonMouse : fiOtherMouse;
    default:
      break;
  }
  if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) return fiOtherKey;
  return fiOtherInput;
}

LRESULT CALLBACK TForm1::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, w, l);
  try {
    return form->Handle(message, w, l);
  } catch (...) {
    ShowUnexpected(window);
    return 0;
  }
}

LRESULT TForm1::Handle(UINT message, WPARAM w, LPARAM l) {
  HWND window = window_;
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(w), HIWORD(w));
      return 0;
    case WM_CLOSE:
      // Closing during a request cancels it; the window closes when the click has ended.
      if (model_->CloseAsked()) DestroyWindow(window_);
      return 0;
    case WM_SETCURSOR:
      if (model_->Busy()) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_CONTEXTMENU:
      ShowContextMenu(l);
      return 0;
    case WM_TIMER:
      if (w == kStatusTimer) model_->TimePassed();
      return 0;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      // Labels and the method items on the window's button-face background.
      SetBkColor(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DPICHANGED: {
      dpi_ = HIWORD(w);
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case kDiagnosisClosed:
      std::erase_if(dialogs_, [](const std::unique_ptr<TDiagnosisDialog>& dialog) {
        return !dialog->Open();
      });
      return 0;
    case WM_DESTROY:
      SetAccelerators(window_, nullptr);
      PostQuitMessage(0);
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace proxytest
