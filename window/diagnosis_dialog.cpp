#include "window/diagnosis_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>

#include "app/proxy_click.h"
#include "diagnosis/diagnosis_run.h"

namespace proxytest {

namespace {

// The run's request, as the form model asks for it.
TDiagnosisRequest RequestOf(const TFormDiagnosisRequest& asked) {
  TDiagnosisRequest request;
  request.Fields = asked.Fields;
  request.ProxySource = asked.ProxySource;
  request.CaFile = asked.CaFile;
  request.TimeoutMs = asked.TimeoutMs;
  return request;
}

}  // namespace

TDiagnosisDialog::TDiagnosisDialog(const TFormDiagnosisRequest& asked, QWidget* parent)
    : QDialog(parent) {
  setObjectName("DiagnosisDialog");
  setWindowTitle(QString::fromUtf8("Diagn\xC3\xB3stico"));
  resize(640, 480);
  ReportView = new QPlainTextEdit(this);
  ReportView->setReadOnly(true);
  ReportView->setLineWrapMode(QPlainTextEdit::NoWrap);
  ReportView->setFont(QFont("Monospace"));
  CopyButton = new QPushButton("Copiar", this);
  SaveButton = new QPushButton("Salvar...", this);
  CloseButton = new QPushButton("Fechar", this);
  CopyButton->setEnabled(false);
  SaveButton->setEnabled(false);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(CopyButton);
  buttons->addWidget(SaveButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ReportView);
  layout->addLayout(buttons);
  connect(CopyButton, &QPushButton::clicked, this, &TDiagnosisDialog::Copy);
  connect(SaveButton, &QPushButton::clicked, this, &TDiagnosisDialog::AskAndSave);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

  const TProxyTestFields& fields = asked.Fields;
  secrets_ = TReportSecrets(SecretsOf(asked.Settings, fields));
  const TDiagnosisRequest request = RequestOf(asked);
  TDiagnosis heading;
  heading.Url = fields.Url;
  heading.ProxyServer = fields.ProxyServer;
  heading.ProxyPort = fields.ProxyPort;
  heading.ProxyUser = fields.ProxyUser;
  ReportView->appendPlainText(
      QString::fromStdString(DiagnosisHeading(heading, secrets_)).trimmed());
  // Results come back through the event loop; a queued call whose dialog is gone is dropped.
  worker_ = std::jthread([this, settings = asked.Settings, request] {
    TDiagnosisRun run(settings, request);
    run.OnCheck = [this](const TCheckResult& check) {
      const QString text = QString::fromStdString(DiagnosisCheckText(check, secrets_)).trimmed();
      QMetaObject::invokeMethod(
          this, [this, text] { CheckEnded(text); }, Qt::QueuedConnection);
    };
    TDiagnosis result = run.Run();
    QMetaObject::invokeMethod(
        this, [this, result] { RunEnded(result); }, Qt::QueuedConnection);
  });
}

TDiagnosisDialog::~TDiagnosisDialog() {
  if (worker_.joinable()) worker_.join();
}

void TDiagnosisDialog::CheckEnded(const QString& text) {
  ReportView->appendPlainText(text);
}

void TDiagnosisDialog::RunEnded(const TDiagnosis& run) {
  runs_ = {run};
  ReportView->appendPlainText(QString::fromStdString("verdict: " + secrets_.Mask(run.Verdict())));
  finished_ = true;
  CopyButton->setEnabled(true);
  SaveButton->setEnabled(true);
}

QString TDiagnosisDialog::ReportText() const {
  return QString::fromStdString(DiagnosisText(runs_, secrets_));
}

bool TDiagnosisDialog::SaveReport(const QString& path) const {
  const std::string text = path.endsWith(".json", Qt::CaseInsensitive)
                               ? DiagnosisJson(runs_, secrets_, ReportTimestamp())
                               : DiagnosisText(runs_, secrets_);
  std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

void TDiagnosisDialog::Copy() {
  QApplication::clipboard()->setText(ReportText());
}

void TDiagnosisDialog::AskAndSave() {
  const QString path = QFileDialog::getSaveFileName(
      this, "Salvar o relat\xC3\xB3rio", "diagnostico.txt", "Texto (*.txt);;JSON (*.json)");
  if (!path.isEmpty() && !SaveReport(path)) {
    ReportView->appendPlainText("The report could not be written to " + path);
  }
}

}  // namespace proxytest
