#pragma once

#include <QWidget>
#include <memory>

#include "app/form1_model.h"
#include "app/settings.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace proxytest {

class TAntiFreezeQt;
class THTTP;
class TDiagnosisDialog;
class TSSLIOHandlerSocket;

// The proxy test window: edits for the service URL and the proxy, the method group, the button
// and the memo that shows the reply. Positions are pixels of the client area at 96 dpi. What the
// window does is its form model's (TForm1Model): the window creates the controls from the
// model's initial state, forwards their events and draws what the model's events say.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 328;
  // The design's 390, and below its controls one row more: the status line and "Diagnosticar".
  static constexpr int kDesignHeight = 390;
  static constexpr int kStatusRowTop = 392;
  static constexpr int kStatusRowHeight = 25;
  static constexpr int kClientHeight = kStatusRowTop + kStatusRowHeight + 5;

  explicit TForm1(const TSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  TForm1Model& Model() { return *model_; }
  // "Diagnosticar" (its button, the window's context menu, Ctrl+D): opens the report view for the
  // typed fields; the window itself is left as it is.
  TDiagnosisDialog* OpenDiagnosis();

  // The error box's "Salvar cadeia…" (after asking for the file) and "Confiar nesta CA" (after
  // the model's confirmation, asked here), each saying how it went.
  void AskAndSaveChain(const TErrorBoxContent& content);
  void AskAndTrustCa(const TErrorBoxContent& content);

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
  // Beside the design: the status line under its controls, and "Diagnosticar" under "Teste".
  QLabel* StatusLine;
  QPushButton* DiagnoseButton;

  // The window's two components, the model's: they live as long as the window, so the
  // connection, cookies and proxy authentication carry over from one click to the next.
  THTTP* Conexao;
  TSSLIOHandlerSocket* SSLIOHandlerSocket1;

 protected:
  // Closing during a request cancels it; the window closes when the click has ended.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  void ForwardEvents();
  void DrawModelEvents();
  // Sorts an input event that reaches a widget while a request runs, for the model to judge.
  TFormInput InputKind(QObject* watched, QEvent* event) const;
  // Keeps the design position where the screen allows it, else moves the window inside the
  // screen's available area.
  void PlaceOnScreen();

  std::unique_ptr<TForm1Model> model_;
  std::unique_ptr<TAntiFreezeQt> anti_freeze_;
  // Moves the status line's time on while a request runs.
  QTimer* status_timer_;
  bool placed_ = false;
};

}  // namespace proxytest
