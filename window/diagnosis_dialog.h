#pragma once

#include <QDialog>
#include <QString>

#include "app/form1_model.h"
#include "diagnosis/diagnosis_session.h"

class QPlainTextEdit;
class QPushButton;

namespace proxytest {

// The window's report view over a diagnosis session (diagnosis/diagnosis_session.h), which
// decides what it shows: the heading, each check as it ends and the verdict last. The dialog
// creates its controls, brings the session's lines to the UI thread and draws them (wrapped,
// from the top left, a failed check marked, the verdict with its fix put first at the end), and
// forwards Copy (to the clipboard), Save (after asking for the file) and Close. Closing it
// cancels the run at once, inside the wait of its check.
class TDiagnosisDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TDiagnosisDialog(const TFormDiagnosisRequest& request, QWidget* parent = nullptr);

  // True once the verdict is shown.
  bool Finished() const { return finished_; }
  // The report as text, as Copy puts it on the clipboard.
  QString ReportText() const;
  // Closing, by any way: the run is cancelled before the dialog goes.
  void done(int result) override;

  QPlainTextEdit* ReportView;
  QPushButton* CopyButton;
  QPushButton* SaveButton;
  QPushButton* CloseButton;

 private:
  void ShowLine(const QString& line, bool failed = false);
  void ShowEnd();
  void Copy();
  void AskAndSave();

  TDiagnosisSession session_;
  bool finished_ = false;
};

}  // namespace proxytest
