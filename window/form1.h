#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/failed_step.h"
#include "app/settings.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace proxytest {

class TAntiFreezeQt;
class THTTP;
class TDiagnosisDialog;
class TProxyTest;
struct TProxyTestFields;
class TSSLIOHandlerSocket;

// The proxy test window: edits for the service URL and the proxy, the method group, the button
// and the memo that shows the reply. Positions are pixels of the client area at 96 dpi.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 328;
  static constexpr int kClientHeight = 390;

  explicit TForm1(const TSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The test itself: copies the fields into the client, sends one request and shows the reply
  // body in Memo1. Every failure leaves as an exception (ECancelled when the user cancelled).
  void Button1Click();

  // True from the start of a click until its end.
  bool RequestRunning() const { return request_running_; }
  // Cancels the running request: its connection closes at the next run of the anti-freeze
  // hook and the click ends showing "cancelled" in Memo1. Nothing happens between requests.
  void CancelRequest();

  // The fields as typed, as the click reads them.
  TProxyTestFields TypedFields() const;
  // "Diagnosticar" (the window's context menu, Ctrl+D): opens the report view for the typed
  // fields; the window itself is left as it is.
  TDiagnosisDialog* OpenDiagnosis();

  // Index of the selected item of RadioGroup1 ("GET" 0, "POST" 1), -1 for none.
  int RadioGroup1ItemIndex() const;
  void SetRadioGroup1ItemIndex(int index);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QLineEdit* Edit5;
  QPlainTextEdit* Memo1;
  QPushButton* Button1;
  QGroupBox* RadioGroup1;
  QButtonGroup* RadioGroup1Items;

  // The window's two components; they live as long as the window, so the connection, cookies
  // and proxy authentication carry over from one click to the next.
  THTTP* Conexao;
  TSSLIOHandlerSocket* SSLIOHandlerSocket1;
  TProxyTest& ProxyTest() { return *proxy_test_; }

 private slots:
  // Runs Button1Click and hands any failure to the application's exception handler, so no
  // exception reaches the event loop. While it runs the button reads "Cancelar" and cancels.
  void OnButton1Clicked();

 protected:
  // Closing during a request cancels it; the window closes when the click has ended.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls(const TSettings& settings);
  void SetTabOrder();
  // What input reaches the window while a request runs: the cancel button, Escape (which
  // cancels) and closing the window.
  bool PassesDuringRequest(QObject* watched, QEvent* event);
  // Keeps the design position where the screen allows it, else moves the window inside the
  // screen's available area.
  void PlaceOnScreen();

  std::unique_ptr<TProxyTest> proxy_test_;
  std::unique_ptr<TAntiFreezeQt> anti_freeze_;
  // After the test: it hands the client's step handler back before the client goes.
  std::unique_ptr<TFailedStepWatch> failed_step_;
  bool request_running_ = false;
  bool close_requested_ = false;
  bool placed_ = false;
};

}  // namespace proxytest
