#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/error_box_content.h"
#include "app/proxy_click.h"
#include "app/settings.h"

namespace proxytest {

class TClickProgress;
class TFailedStepWatch;

// The window's edits, by what they hold: Edit5, Edit1, Edit2, Edit3 and Edit4.
enum TFormField { ffUrl, ffProxyServer, ffProxyPort, ffProxyUser, ffProxyPassword };

// The user's input while a request runs, as a window sorts what its toolkit delivers: mouse
// input on the button or elsewhere, Escape or another key, a request to close the window itself,
// anything else (wheel, touch, shortcuts, a context menu, a close sent to a child).
enum TFormInput {
  fiButtonMouse,
  fiOtherMouse,
  fiEscapeKey,
  fiOtherKey,
  fiWindowClose,
  fiOtherInput
};

// What the window hands to its report view: the typed fields, named as their source, checked
// with the click's settings and added roots, within a time that always ends.
struct TFormDiagnosisRequest {
  TSettings Settings;
  TProxyTestFields Fields;
  std::string ProxySource;
  std::string CaFile;
  int32_t TimeoutMs = 0;
};

// Everything the proxy test window decides, without its toolkit: the fields and their initial
// texts, the method item, the click with its busy state and cancel, what the memo shows, what
// an error box holds, and the diagnosis request. A window creates its controls from the initial
// state, forwards its events to the operations below, and draws what the events say; its own
// part of a click is its toolkit's anti-freeze hook (component/anti_freeze.h), which keeps it
// painting during the request's waits and acts there on the cancel mark, and its input filter.
//
// The click runs on the caller's thread, synchronously, as the window's click always did: a
// cancel, a second click or a close asked for meanwhile arrive re-entrantly, from the hook.
class TForm1Model {
 public:
  using TFormEvent = std::function<void(TForm1Model* sender)>;

  static constexpr const char* kTestCaption = "Teste";
  static constexpr const char* kCancelCaption = "Cancelar";
  // The window's button beside "Teste" (and its context menu item): opens the report view.
  static constexpr const char* kDiagnoseCaption = "Diagnosticar";
  // What the memo holds before the first click.
  static constexpr const char* kInitialMemo = "Memo1";
  // A diagnosis always ends: a window whose settings wait without limit still gets one.
  static constexpr int32_t kDiagnosisTimeoutMs = 10000;

  // The initial texts come from the settings; for the proxy server `auto` the proxy is looked
  // for at once and the edits get what was found (ProxySource says where from).
  explicit TForm1Model(const TSettings& settings);
  ~TForm1Model();
  TForm1Model(const TForm1Model&) = delete;
  TForm1Model& operator=(const TForm1Model&) = delete;

  // The fields as typed, as the click reads them.
  const TProxyTestFields& Fields() const { return fields_; }
  const std::string& FieldText(TFormField field) const;
  // Where the proxy fields came from when the settings say `auto` (one line, also the failure
  // to find one); empty otherwise.
  const std::string& ProxySource() const { return proxy_source_; }
  const std::string& MemoText() const { return memo_; }
  // The status line under the controls (app/status_line): while busy the step running and its
  // time against its limit, after a click how it ended (a reply's status, time, size, route and
  // login), before the first click "" or, for `auto` that found no HTTP proxy, that.
  const std::string& StatusText() const { return status_; }
  // True from the start of a click until its end.
  bool Busy() const { return busy_; }
  const char* ButtonCaption() const { return busy_ ? kCancelCaption : kTestCaption; }

  // What the window forwards. A text or item the user changed:
  void SetFieldText(TFormField field, std::string text);
  // Index of the selected method item ("GET" 0, "POST" 1), -1 for none.
  void SetItemIndex(int index) { fields_.ItemIndex = index; }
  // The button, or Return in an edit: runs the test, or cancels the running one. A failure
  // other than a cancel ends in OnErrorBox; nothing leaves as an exception.
  void ButtonClicked();
  // Cancels the running request: its connection closes at the hook's next run and the click
  // ends showing "cancelled" in the memo, never an error box. Nothing happens between requests.
  void Cancel();
  // Whether input reaches the window while a request runs: the button's mouse input (it
  // cancels) and closing the window do; Escape cancels and goes no further; the rest is dropped.
  // Everything passes between requests.
  bool PassesWhileBusy(TFormInput input);
  // The user closes the window: true when it may close now; during a request it cancels, and
  // the window closes (OnClose) once the click has ended.
  bool CloseAsked();
  // Closes the running request's connection; the hook calls it inside the wait, on a cancel.
  void CloseTransport();
  // Time has passed while busy: a window's timer calls it a few times a second (it runs
  // through the anti-freeze hook during the request), and the status line's time moves on
  // when a whole second has passed. Nothing happens between requests.
  void TimePassed();

  // The test itself: copies the fields into the client, sends one request and shows the reply
  // in the memo. Every failure leaves as an exception (ECancelled when the user cancelled).
  void Button1Click();
  // "Diagnosticar": the report view's request for the typed fields.
  TFormDiagnosisRequest DiagnosisRequest() const;

  // "Salvar cadeia…" of an error box: its chain as PEM into path (replaced); false when the box
  // has none or the file cannot be written.
  static bool SaveChain(const TErrorBoxContent& content, const std::string& path);
  // What "Confiar nesta CA" did, for the window to say.
  struct TTrustOutcome {
    bool Written = false;
    std::string Message;  // the file written, or why not; "" when declined
  };
  // "Confiar nesta CA" of an error box: `confirm` is shown the question (the CA's subject, its
  // SHA-256 fingerprint, the files it goes to) and only on its yes is the CA written, to the
  // user's own CA file that the user's settings (settings_path, the user's by default) then
  // name as CaFile (app/trusted_ca); the next click and diagnosis trust it. Nothing leaves
  // as an exception.
  TTrustOutcome TrustOfferedCa(const TErrorBoxContent& content,
                               const std::function<bool(const std::string& question)>& confirm,
                               const std::string& settings_path = UserSettingsPath());

  TProxyTest& ProxyTest() { return *proxy_test_; }

  // Events, sender first; every one may be left empty. MemoText changed:
  TFormEvent OnMemoChange;
  // Busy changed, and with it the button's caption and the cursor.
  TFormEvent OnBusyChange;
  // StatusText changed.
  TFormEvent OnStatusChange;
  // The hook's cancel mark: set by a cancel, cleared when a click starts and when it has ended.
  std::function<void(TForm1Model* sender, bool cancel)> OnCancelMark;
  // Runs `request` (which never throws) with the window's input filter in place, deciding by
  // PassesWhileBusy; the input that arrived meanwhile is dropped before it returns. Unset, the
  // request runs as it is.
  std::function<void(TForm1Model* sender, const std::function<void()>& request)> OnRequest;
  // A click failed: the window shows the box, modal, and returns.
  std::function<void(TForm1Model* sender, const TErrorBoxContent& content)> OnErrorBox;
  // A close asked for during the request may go ahead: the window closes now.
  TFormEvent OnClose;

 private:
  void SetMemo(std::string text);
  void SetStatus(std::string text);
  void ShowBusyStatus();
  // The line after the click, by how it ended.
  void ShowEndStatus(const std::exception_ptr& failure);
  void MarkCancel(bool cancel);
  // Runs the test with the window's filter in place; the failure, if any, other than a cancel.
  std::exception_ptr RunRequest();
  void ShowFailure(std::exception_ptr failure);

  std::unique_ptr<TProxyTest> proxy_test_;
  // After the test: it hands the client's step handler back before the client goes.
  std::unique_ptr<TFailedStepWatch> failed_step_;
  std::unique_ptr<TClickProgress> progress_;
  TProxyTestFields fields_;
  std::string proxy_source_;
  std::string memo_ = kInitialMemo;
  std::string status_;
  // The last reply's body, as bytes came, for the status line.
  uint64_t reply_bytes_ = 0;
  bool cancelled_ = false;
  bool busy_ = false;
  bool close_requested_ = false;
};

}  // namespace proxytest
