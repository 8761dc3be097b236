// The window's report view: the "Diagnosticar" action opens it for the typed fields, it shows
// the checks and the verdict, and copies and saves the report with the password masked.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/settings.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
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
    action->trigger();
    auto* dialog = form.findChild<TDiagnosisDialog*>();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->Finished(), 10000);
    const QString shown = dialog->ReportView->toPlainText();
    QVERIFY2(shown.endsWith("verdict: not reachable: TCP connect to the proxy: the connection to "
                            "127.0.0.1:" +
                            QString::number(port) + " was refused: nothing listens on that port"),
             qPrintable(shown));
    // The window's own fields and memo are left as they were.
    QCOMPARE(form.Edit2->text(), QString::number(port));

    QVERIFY(dialog->CopyButton->isEnabled());
    dialog->CopyButton->click();
    QCOMPARE(QApplication::clipboard()->text(), dialog->ReportText());
    QVERIFY(dialog->ReportText().contains("[failed]  TCP connect to the proxy"));

    test::TempDir dir{"proxytest-dialog"};
    const QString json = QString::fromStdString(dir.File("report.json"));
    const QString text = QString::fromStdString(dir.File("report.txt"));
    QVERIFY(dialog->SaveReport(json));
    QVERIFY(dialog->SaveReport(text));
    const std::string saved_json = test::ReadFile(json.toStdString());
    QVERIFY(saved_json.rfind("{\"report\":\"proxytest-diagnosis\"", 0) == 0);
    for (const std::string& saved : {saved_json, test::ReadFile(text.toStdString())})
      QVERIFY(saved.find(kPassword) == std::string::npos);
    QVERIFY(!dialog->SaveReport(QString::fromStdString(dir.File("no/such/folder/r.txt"))));
  }
};

}  // namespace proxytest

QTEST_MAIN(proxytest::DiagnosisDialogTest)
#include "diagnosis_dialog_test.moc"
