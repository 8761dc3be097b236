/*
 * Draws a diagnosis session's report while the session runs. The constructor builds the controls,
 * shows the heading and starts the session; each line then passes from the session's callback
 * through the event loop to ShowLine. ShowEnd puts the summary on top and lets the finished report
 * be copied or saved.
 */
#include "window/diagnosis_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "window/window_text.h"

namespace proxytest {

TDiagnosisDialog::TDiagnosisDialog(const TFormDiagnosisRequest& asked, QWidget* parent)
    : QDialog(parent), session_(asked) {
  setObjectName("DiagnosisDialog");
  setWindowTitle(Translated("Diagn\xC3\xB3stico"));
  resize(640, 480);
  ReportView = new QPlainTextEdit(this);
  ReportView->setReadOnly(true);
  ReportView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A long run without spaces, such as a URL, breaks mid-word instead of running past the edge.
  ReportView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  ReportView->setFont(QFont("Monospace"));
  CopyButton = new QPushButton(Translated("Copiar"), this);
  SaveButton = new QPushButton(Translated("Salvar..."), this);
  CloseButton = new QPushButton(Translated("Fechar"), this);
  // Both stay off until ShowEnd, so the buttons cannot take a half-written report.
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
    // Copied here, while the reference is valid: the queued call runs after this callback may have
    // returned.
    const QString text = QString::fromStdString(line);
    const bool failed = TDiagnosisSession::IsFailedLine(line);
    QMetaObject::invokeMethod(
        this, [this, text, failed] { ShowLine(text, failed); }, Qt::QueuedConnection);
  };
  session_.OnEnd = [this](TDiagnosisSession*) {
    // Queued to the same receiver as the lines; calls posted from one thread run in order, so the
    // summary follows the lines posted before it.
    QMetaObject::invokeMethod(
        this, [this] { ShowEnd(); }, Qt::QueuedConnection);
  };
  // Last, because the callbacks may come as soon as the session runs and need both handlers and
  // ReportView in place.
  session_.Start();
}

namespace {

// Where a report is read from: its start, whatever was added below.
void ToTopLeft(QPlainTextEdit* view) {
  view->moveCursor(QTextCursor::Start);
  view->verticalScrollBar()->setValue(0);
  view->horizontalScrollBar()->setValue(0);
}

}  // namespace

void TDiagnosisDialog::ShowLine(const QString& line, bool failed) {
  QTextCursor end(ReportView->document());
  end.movePosition(QTextCursor::End);
  QTextCharFormat format;
  if (failed) {
    format.setForeground(QColor(0xB0, 0x00, 0x00));
    format.setFontWeight(QFont::Bold);
  }
  // No break before the very first line, which would leave an empty one on top.
  if (!ReportView->document()->isEmpty()) end.insertBlock();
  // The format is given explicitly, so a line after a failed one does not turn red and bold too.
  end.insertText(line, format);
  ToTopLeft(ReportView);
}

void TDiagnosisDialog::done(int result) {
  // Close ends here through accept, Escape and the title bar through reject.
  session_.Cancel();
  QDialog::done(result);
}

void TDiagnosisDialog::ShowEnd() {
  // The answer first: the verdict and what to do, above the checks that led to it.
  QTextCursor start(ReportView->document());
  QTextCharFormat strong;
  strong.setFontWeight(QFont::Bold);
  start.insertText(QString::fromStdString(session_.Summary()), strong);
  // The first break moves the heading off the summary's line, the second leaves a gap: summary S
  // before heading H reads S, empty line, H. The empty formats keep the bold out of the new
  // blocks.
  start.insertBlock(QTextBlockFormat(), QTextCharFormat());
  start.insertBlock(QTextBlockFormat(), QTextCharFormat());
  ToTopLeft(ReportView);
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
  const QString path =
      QFileDialog::getSaveFileName(this, Translated("Salvar o relat\xC3\xB3rio"), "diagnostico.txt",
                                   Translated("Texto (*.txt);;JSON (*.json)"));
  // Empty when the user cancels the file dialog.
  if (path.isEmpty()) return;
  const std::string file = path.toStdString();
  if (!session_.SaveReport(file))
    ShowLine(QString::fromStdString(TDiagnosisSession::SaveFailureLine(file)));
}

}  // namespace proxytest
