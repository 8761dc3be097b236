/*
 * Shows a modal error box made of plain controls and returns once it is closed. ShowErrorBox
 * builds a TErrorBox, whose Run creates the window, disables the owner and pumps messages until
 * done_ is set. Handlers never destroy the window: they set done_, and an action button also
 * stores its callback in chosen_. Run then enables the owner, destroys the window and returns the
 * callback, which ShowErrorBox calls when the box object is gone. Layout recomputes every size
 * from dpi_ and expanded_, so it runs again whenever either changes.
 */
#include "window_win32/error_box.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "window_win32/captions.h"
#include "window_win32/clipboard.h"
#include "window_win32/control_ids.h"
#include "window_win32/dpi_scale.h"
#include "window_win32/message_loop.h"
#include "window_win32/wide_text.h"
#include "window_win32/window_class.h"

namespace proxytest {

namespace {

// Pixels at 96 dpi, as a message box lays itself out.
constexpr int kMargin = 11;
constexpr int kIcon = 32;
// The least width of the text; a wide row of buttons makes the box, and the text with it, wider.
constexpr int kTextWidth = 360;
constexpr int kButtonHeight = 23;
constexpr int kButtonMinWidth = 75;
constexpr int kDetailsHeight = 160;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The buttons beside OK, the action each runs.
struct TActionButton {
  int Id;
  const char* Caption;
  // A pointer to member, so that one table serves both to see whether an action is offered and to
  // fetch it when its button is pressed.
  std::function<void()> TErrorBoxActions::*Action;
};
// The order here is the order on the row from left to right, and the tab order.
constexpr TActionButton kActionButtons[] = {
    {ciBoxDiagnose, kDiagnoseBoxCaption, &TErrorBoxActions::Diagnose},
    {ciBoxSaveChain, kSaveChainCaption, &TErrorBoxActions::SaveChain},
    {ciBoxTrustCa, kTrustCaCaption, &TErrorBoxActions::TrustCa},
};

class TErrorBox {
 public:
  // Converts the texts once and copies the actions, so the box keeps no reference to its
  // arguments.
  TErrorBox(const TErrorBoxContent& content, const TErrorBoxActions& actions)
      : text_(WideWithCrLf(content.Text)),
        fix_(WideWithCrLf(content.Fix)),
        details_(WideWithCrLf(content.Details)),
        copy_(WideWithCrLf(ErrorBoxCopyText(content))),
        actions_(actions) {}

  // Shows the box until it is closed; the action of the button that closed it, if any.
  std::function<void()> Run(HWND owner);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void CreateControls();
  void Layout();
  void Command(int id);
  void Paint();
  // The height of the text in the box's font, wrapped at width.
  int TextHeight(const std::wstring& text, int width) const;

  const std::wstring text_;
  const std::wstring fix_;
  const std::wstring details_;
  const std::wstring copy_;
  const TErrorBoxActions actions_;
  // Stays empty when the box is closed by OK, Escape or the title bar.
  std::function<void()> chosen_;
  // The action buttons offered, in their order.
  std::vector<std::pair<HWND, const char*>> action_buttons_;
  HWND window_ = nullptr;
  HWND text_view_ = nullptr;
  HWND fix_view_ = nullptr;
  HWND details_view_ = nullptr;
  HWND toggle_ = nullptr;
  HWND ok_ = nullptr;
  TFont font_;
  UINT dpi_ = kDesignDpi;
  bool expanded_ = false;
  bool done_ = false;
};

std::function<void()> TErrorBox::Run(HWND owner) {
  RegisterWindowClass(kErrorBoxClass, wiNone);
  window_ = CreateWindowExW(kExStyle, kErrorBoxClass, Wide(captions::kApplication).c_str(), kStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, owner, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  // An empty function, so the caller has nothing to run.
  if (window_ == nullptr) return nullptr;
  // Stored before Procedure is installed, which needs it to find this object.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure));
  dpi_ = GetDpiForWindow(window_);
  CreateControls();
  // Before the window is shown: Layout centres the box while it is still invisible.
  Layout();
  // An owner that was already disabled, say by another modal window, is left as it was and not
  // enabled afterwards.
  const bool owner_enabled = owner != nullptr && IsWindowEnabled(owner);
  if (owner_enabled) EnableWindow(owner, FALSE);
  MessageBeep(MB_ICONERROR);
  ShowWindow(window_, SW_SHOW);
  SetFocus(ok_);
  // Ctrl+C copies the whole box; Ctrl+Insert, as a message box takes it, too.
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'C', ciCopyAll},
                  {FCONTROL | FVIRTKEY, VK_INSERT, ciCopyAll}};
  HACCEL accelerators = CreateAcceleratorTableW(keys, 2);
  SetAccelerators(window_, accelerators);
  // The handlers reached from this loop end it by setting done_; the window itself lives on until
  // DestroyWindow below.
  RunModalLoop([this] { return done_; });
  SetAccelerators(window_, nullptr);
  DestroyAcceleratorTable(accelerators);
  // The owner is active again before the box goes, so the activation does not go elsewhere.
  if (owner_enabled) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  DestroyWindow(window_);
  return chosen_;
}

// The order of creation is the tab order: the toggle, the details, the actions, then OK. The fix,
// the toggle and the details are not created for empty texts; their handles stay null, which
// Layout and Command test.
void TErrorBox::CreateControls() {
  text_view_ =
      CreateChildControl(window_, L"STATIC", text_.c_str(), SS_LEFT | SS_NOPREFIX, ciErrorText);
  if (!fix_.empty())
    fix_view_ =
        CreateChildControl(window_, L"STATIC", fix_.c_str(), SS_LEFT | SS_NOPREFIX, ciErrorFix);
  if (!details_.empty()) {
    toggle_ = CreateChildControl(window_, L"BUTTON", Translated(captions::kShowDetails).c_str(),
                                 WS_TABSTOP | BS_PUSHBUTTON, ciShowDetails);
    details_view_ =
        CreateChildControl(window_, L"EDIT", details_.c_str(),
                           WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                           ciErrorDetails, WS_EX_CLIENTEDGE);
    // Hidden to agree with expanded_, which starts false.
    ShowWindow(details_view_, SW_HIDE);
  }
  for (const TActionButton& button : kActionButtons) {
    // An empty function means that the action is not offered, so it gets no button.
    if (!(actions_.*button.Action)) continue;
    action_buttons_.emplace_back(
        CreateChildControl(window_, L"BUTTON", Translated(button.Caption).c_str(),
                           WS_TABSTOP | BS_PUSHBUTTON, button.Id),
        button.Caption);
  }
  ok_ = CreateChildControl(window_, L"BUTTON", Translated(captions::kOk).c_str(),
                           WS_TABSTOP | BS_DEFPUSHBUTTON, ciOk);
}

// DT_CALCRECT draws nothing and extends the rectangle downwards to fit the wrapped text.
// DT_NOPREFIX matches the labels' SS_NOPREFIX, so an "&" is measured as the character it is shown
// as.
int TErrorBox::TextHeight(const std::wstring& text, int width) const {
  RECT measured{0, 0, width, 0};
  HDC dc = GetDC(window_);
  const HGDIOBJ before = SelectObject(dc, font_.get());
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, before);
  ReleaseDC(window_, dc);
  return measured.bottom;
}

// Measures first and places afterwards, as the width depends on the buttons, the text's height on
// the width, and the buttons' top on that height.
void TErrorBox::Layout() {
  // The font comes first, since every text below is measured with it.
  font_ = MessageFont(dpi_);
  SetFontOfAll(window_, font_.get());
  const int margin = Scaled(kMargin, dpi_);
  const int icon = Scaled(kIcon, dpi_);
  const int button_height = Scaled(kButtonHeight, dpi_);
  const auto button_width = [&](HWND button, const std::string& caption) {
    // At 96 dpi a caption 40 pixels wide gives 40 + 22 = 62 and takes the minimum of 75; one of 80
    // pixels gives 102.
    return std::max(Scaled(kButtonMinWidth, dpi_),
                    TextWidth(button, font_.get(), Translated(caption).c_str()) + margin * 2);
  };
  // The buttons' row: "Show Details..." on the left, the actions and OK on the right.
  std::vector<std::pair<HWND, int>> right;
  for (const auto& [button, caption] : action_buttons_)
    right.emplace_back(button, button_width(button, caption));
  right.emplace_back(ok_, button_width(ok_, captions::kOk));
  int row_width = margin;
  for (const auto& [button, width] : right)
    row_width += width + margin / 2;
  int toggle_width = 0;
  if (toggle_ != nullptr) {
    // Wide enough for both captions, so switching between them moves nothing on the row.
    toggle_width = std::max(button_width(toggle_, captions::kShowDetails),
                            button_width(toggle_, captions::kHideDetails));
    row_width += toggle_width + margin;
  }
  const int text_left = margin * 2 + icon;
  // At 96 dpi text_left is 22 + 32 = 54, so the first width is 54 + 360 + 11 = 425. With OK alone,
  // 75 wide, the row needs 11 + 75 + 5 + 11 = 102, and 425 wins.
  const int width = std::max(text_left + Scaled(kTextWidth, dpi_) + margin, row_width + margin);
  // The text and the fix under it wrap at the box's width and take the height they need.
  const int text_width = width - text_left - margin;
  const int text_height = TextHeight(text_, text_width);
  MoveWindow(text_view_, text_left, margin, text_width, text_height, FALSE);
  int text_bottom = margin + text_height;
  if (fix_view_ != nullptr) {
    const int fix_height = TextHeight(fix_, text_width);
    MoveWindow(fix_view_, text_left, text_bottom + margin, text_width, fix_height, FALSE);
    text_bottom += margin + fix_height;
  }

  // The buttons go below the text or the icon, whichever reaches lower. A text 13 pixels high ends
  // at 24 and the icon at 43, so the buttons start at 54.
  const int button_top = std::max(text_bottom, margin + icon) + margin;
  int left = width - margin;
  // Placed from the right edge inwards, hence in reverse: in a box 425 wide, OK lands at 425 - 11
  // - 75 = 339 and the button before it ends at 334.
  for (auto it = right.rbegin(); it != right.rend(); ++it) {
    left -= it->second;
    MoveWindow(it->first, left, button_top, it->second, button_height, FALSE);
    left -= margin / 2;
  }
  int height = button_top + button_height + margin;
  if (toggle_ != nullptr) {
    MoveWindow(toggle_, margin, button_top, toggle_width, button_height, FALSE);
    if (expanded_) {
      const int details_height = Scaled(kDetailsHeight, dpi_);
      // The details start where the collapsed box would end: at 54 + 23 + 11 = 88 in the example
      // above, and the client height grows to 88 + 160 + 11 = 259.
      MoveWindow(details_view_, margin, height, width - margin * 2, details_height, FALSE);
      height += details_height + margin;
    }
  }
  const SIZE outer = WindowSizeFor(width, height, kStyle, kExStyle, dpi_);
  // Centred over the owner, or the screen, the first time; then it grows downwards.
  RECT place{};
  GetWindowRect(window_, &place);
  if (!IsWindowVisible(window_)) {
    HWND owner = GetWindow(window_, GW_OWNER);
    RECT around{};
    if (owner != nullptr && IsWindowVisible(owner)) {
      GetWindowRect(owner, &around);
    } else {
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    }
    // Half of what the box leaves free, but not below 0: around 100 to 500, a box 440 wide starts
    // at (600 - 440) / 2 = 80.
    place.left = std::max<LONG>(0, (around.left + around.right - outer.cx) / 2);
    place.top = std::max<LONG>(0, (around.top + around.bottom - outer.cy) / 2);
  }
  SetWindowPos(window_, nullptr, place.left, place.top, outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The controls were moved without repainting, so the whole window is redrawn here once.
  InvalidateRect(window_, nullptr, TRUE);
}

void TErrorBox::Command(int id) {
  switch (id) {
    // ciOk has the value of IDOK, so a click on OK and Return in the box both arrive here.
    case IDOK:
    case IDCANCEL:
      done_ = true;
      break;
    case ciShowDetails:
      expanded_ = !expanded_;
      SetWindowTextW(
          toggle_, Translated(expanded_ ? captions::kHideDetails : captions::kShowDetails).c_str());
      ShowWindow(details_view_, expanded_ ? SW_SHOW : SW_HIDE);
      // After expanded_ has changed, because the new height depends on it.
      Layout();
      break;
    case ciBoxDiagnose:
    case ciBoxSaveChain:
    case ciBoxTrustCa:
      for (const TActionButton& button : kActionButtons)
        if (button.Id == id) chosen_ = actions_.*button.Action;
      done_ = true;
      break;
    case ciCopyAll:
      // With the focus in the details, Ctrl+C keeps its usual meaning for an edit.
      if (details_view_ != nullptr && GetFocus() == details_view_) {
        SendMessageW(details_view_, WM_COPY, 0, 0);
      } else {
        PutOnClipboard(window_, copy_);
      }
      break;
    default:
      break;
  }
}

void TErrorBox::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  const int margin = Scaled(kMargin, dpi_);
  const int icon = Scaled(kIcon, dpi_);
  // LoadIconW returns a shared system icon, which must not be destroyed; DrawIconEx stretches it
  // to the scaled size.
  DrawIconEx(dc, margin, margin, LoadIconW(nullptr, IDI_ERROR), icon, icon, 0, nullptr, DI_NORMAL);
  EndPaint(window_, &paint);
}

LRESULT CALLBACK TErrorBox::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* box = reinterpret_cast<TErrorBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (box == nullptr) return DefWindowProcW(window, message, w, l);
  return box->Handle(message, w, l);
}

LRESULT TErrorBox::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(w));
      return 0;
    case WM_CLOSE:
      // Not left to DefWindowProcW, which would destroy the window while Run is still using it.
      done_ = true;
      return 0;
    // Dialog keyboard handling asks this to learn which button Return presses; the window's class
    // is not a dialog's, so it answers for itself.
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_PAINT:
      Paint();
      return 0;
    // The suggested rectangle is not used: Layout works out the size for the new dpi and, as the
    // box is visible, keeps its top-left corner.
    case WM_DPICHANGED:
      dpi_ = HIWORD(w);
      Layout();
      return 0;
    default:
      return DefWindowProcW(window_, message, w, l);
  }
}

}  // namespace

void ShowErrorBox(const TErrorBoxContent& content, HWND owner, const TErrorBoxActions& actions) {
  std::function<void()> chosen;
  {
    // The inner block ends the box's life before the action is called; chosen is a copy and does
    // not depend on it.
    TErrorBox box(content, actions);
    chosen = box.Run(owner);
  }
  // After the box has gone: an action may open a dialog of its own.
  if (chosen) chosen();
}

}  // namespace proxytest
