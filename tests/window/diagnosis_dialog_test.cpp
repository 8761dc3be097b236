// The window's report view, as Qt draws it: the "Diagnosticar" action opens it for the typed
// fields, the session's lines arrive through the event loop, the buttons wake at the end and Copy
// fills the clipboard. What the report says and how it is saved is tested with the session
// (tests/diagnosis/diagnosis_session_test.cpp).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "app/settings.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"
#include "window/diagnosis_dialog.h"
#include "window/form1.h"

namespace proxytest {
namespace {

constexpr const char* kPassword = "dialog-secret-7";

TSettings Settings() {
  TSettings settings;
  settings.AccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
  settings.DefaultProxyPassword = kPassword;
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = "3128";
  settings.ReadTimeout = 2000;
  return settings;
}

}  // namespace

class DiagnosisDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void TheActionOpensAReportOfTheTypedFields() {
    TForm1 form(Settings());
    const test::RefusingPort refusing;
    const int port = refusing.Port();
    form.Edit1->setText("127.0.0.1");
    form.Edit2->setText(QString::number(port));
    form.Edit4->setText(kPassword);
    auto* action = form.findChild<QAction*>("DiagnoseAction");
    QVERIFY(action != nullptr);
    QCOMPARE(action->text(), QString("Diagnosticar"));
    // The visible button does what the context menu's item does.
    QCOMPARE(form.DiagnoseButton->text(), action->text());
    form.DiagnoseButton->click();
    auto* dialog = form.findChild<TDiagnosisDialog*>();
    QVERIFY(dialog != nullptr);
    // Until the event loop runs, the view holds the heading only and nothing can be copied.
    QVERIFY2(dialog->ReportView->toPlainText().startsWith("Diagnosis of "),
             qPrintable(dialog->ReportView->toPlainText()));
    QCOMPARE(dialog->ReportView->document()->blockCount(), 1);
    QVERIFY(!dialog->CopyButton->isEnabled());
    QVERIFY(!dialog->SaveButton->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(dialog->Finished(), 10000);
    const QString shown = dialog->ReportView->toPlainText();
    const QString verdict =
        "verdict: not reachable: TCP connect to the proxy: the connection to "
        "127.0.0.1:" +
        QString::number(port) + " was refused: nothing listens on that port";
    QVERIFY2(shown.endsWith(verdict), qPrintable(shown));
    QVERIFY(!shown.contains(kPassword));
    // The answer first: the verdict and its fix, then every line in the report's order (the
    // report less its blank end).
    const QString summary =
        verdict + "\nfix: check the proxy's port, and that the proxy service is running";
    QCOMPARE(shown + "\n\n", summary + "\n\n" + dialog->ReportText());
    // Read from the top left, wrapped; the failed check stands out.
    QCOMPARE(dialog->ReportView->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(dialog->ReportView->verticalScrollBar()->value(), 0);
    QCOMPARE(dialog->ReportView->textCursor().position(), 0);
    for (QTextBlock block = dialog->ReportView->document()->begin(); block.isValid();
         block = block.next()) {
      const bool failed = block.text().startsWith("[failed]");
      const bool marked = block.charFormat().fontWeight() == QFont::Bold ||
                          (block.begin() != block.end() &&
                           block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
      if (failed) QVERIFY2(marked, qPrintable(block.text()));
      if (block.text().startsWith("[ok]")) QVERIFY2(!marked, qPrintable(block.text()));
    }
    // The window's own fields and memo are left as they were.
    QCOMPARE(form.Edit2->text(), QString::number(port));

    QVERIFY(dialog->CopyButton->isEnabled());
    QVERIFY(dialog->SaveButton->isEnabled());
    QVERIFY(dialog->CloseButton->isEnabled());
    dialog->CopyButton->click();
    QCOMPARE(QApplication::clipboard()->text(), dialog->ReportText());
    QVERIFY(dialog->ReportText().contains("[failed]  TCP connect to the proxy"));

    // Close deletes the dialog (it was opened to delete itself on close).
    QPointer<TDiagnosisDialog> closing = dialog;
    dialog->CloseButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 10000);
  }

  // Closing the dialog while a check waits for a silent proxy cancels the check there: its
  // connection is closed when the dialog is gone, and the window is free at once, not after the
  // check's read limit.
  void ClosingDuringACheckCancelsIt() {
    test::ScriptedServer silent;
    silent.DefaultScript().ExpectUntil("\r\n\r\n", 60000).StayOpen();
    TSettings settings = Settings();
    settings.ReadTimeout = 60000;
    TForm1 form(settings);
    form.Edit1->setText("127.0.0.1");
    form.Edit2->setText(QString::number(silent.Port()));
    TDiagnosisDialog* dialog = form.OpenDiagnosis();
    QPointer<TDiagnosisDialog> closing = dialog;
    QVERIFY(silent.WaitReceivedContains(1, "\r\n\r\n"));
    QElapsedTimer clock;
    clock.start();
    dialog->CloseButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 10000);
    QVERIFY(silent.WaitClientClosed(1));
    QVERIFY(clock.elapsed() < settings.ReadTimeout / 2);
  }

  // A dialog deleted before its lines were drawn ends its run, and the lines still queued for
  // it are dropped, never drawn into a dialog that is gone.
  void ADeletedDialogDropsItsQueuedLines() {
    const test::RefusingPort refusing;
    TForm1 form(Settings());
    form.Edit1->setText("127.0.0.1");
    form.Edit2->setText(QString::number(refusing.Port()));
    TDiagnosisDialog* dialog = form.OpenDiagnosis();
    QPointer<TDiagnosisDialog> deleted = dialog;
    delete dialog;
    QVERIFY(deleted.isNull());
    QCoreApplication::processEvents();
    QVERIFY(form.findChild<TDiagnosisDialog*>() == nullptr);
  }
};

}  // namespace proxytest

QTEST_MAIN(proxytest::DiagnosisDialogTest)
#include "diagnosis_dialog_test.moc"
