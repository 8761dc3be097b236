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

namespace proxytest {

TDiagnosisDialog::TDiagnosisDialog(const TFormDiagnosisRequest& asked, QWidget* parent)
    : QDialog(parent), session_(asked) {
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

  ShowLine(QString::fromStdString(session_.Heading()));
  // The session reports on its own thread; its events come here through the event loop. The
  // session goes before the dialog's object does, which drops the calls still queued.
  session_.OnLine = [this](TDiagnosisSession*, const std::string& line) {
    const QString text = QString::fromStdString(line);
    QMetaObject::invokeMethod(
        this, [this, text] { ShowLine(text); }, Qt::QueuedConnection);
  };
  session_.OnEnd = [this](TDiagnosisSession*) {
    QMetaObject::invokeMethod(
        this, [this] { ShowEnd(); }, Qt::QueuedConnection);
  };
  session_.Start();
}

void TDiagnosisDialog::ShowLine(const QString& line) {
  ReportView->appendPlainText(line);
}

void TDiagnosisDialog::ShowEnd() {
  finished_ = true;
  CopyButton->setEnabled(true);
  SaveButton->setEnabled(true);
}

QString TDiagnosisDialog::ReportText() const {
  return QString::fromStdString(session_.ReportText());
}

void TDiagnosisDialog::Copy() {
  QApplication::clipboard()->setText(ReportText());
}

void TDiagnosisDialog::AskAndSave() {
  const QString path = QFileDialog::getSaveFileName(
      this, "Salvar o relat\xC3\xB3rio", "diagnostico.txt", "Texto (*.txt);;JSON (*.json)");
  if (path.isEmpty()) return;
  const std::string file = path.toStdString();
  if (!session_.SaveReport(file))
    ShowLine(QString::fromStdString(TDiagnosisSession::SaveFailureLine(file)));
}

}  // namespace proxytest
