#pragma once

#include <QDialog>
#include <QString>
#include <thread>
#include <vector>

#include "app/form1_model.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_report.h"

class QPlainTextEdit;
class QPushButton;

namespace proxytest {

// The window's report view: runs the diagnose checks the form model asks for (the typed
// fields) on a thread of its own (on clients of its own, so the window's connection is not
// touched), shows each check as it ends and the verdict last, and copies or saves the report (text,
// or JSON for a .json file), secrets masked. Closing it waits for the run, whose every wait is
// bounded.
class TDiagnosisDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TDiagnosisDialog(const TFormDiagnosisRequest& request, QWidget* parent = nullptr);
  ~TDiagnosisDialog() override;

  // True once the verdict is shown.
  bool Finished() const { return finished_; }
  // The report as text, as Copy puts it on the clipboard.
  QString ReportText() const;
  // Writes the report to path: JSON when it ends in ".json", text otherwise. False when the
  // file cannot be written.
  bool SaveReport(const QString& path) const;

  QPlainTextEdit* ReportView;
  QPushButton* CopyButton;
  QPushButton* SaveButton;
  QPushButton* CloseButton;

 private:
  void CheckEnded(const QString& text);
  void RunEnded(const TDiagnosis& run);
  void Copy();
  void AskAndSave();

  TReportSecrets secrets_;
  std::vector<TDiagnosis> runs_;
  bool finished_ = false;
  std::jthread worker_;
};

}  // namespace proxytest
