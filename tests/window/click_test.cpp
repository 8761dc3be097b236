// The window over its form model, through a scripted loopback proxy and Qt's real event loop:
// what is typed reaches the model, the memo and the error box draw what the model says, the
// window repaints and drops input while busy, the button, Escape and closing cancel, Return runs
// the test, and Ctrl+C copies the error box. What the click does is tested in
// tests/app/form1_model_test.cpp.
#include <QButtonGroup>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <future>
#include <utility>
#include <vector>

#include "app/form1_model.h"
#include "app/settings.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "window/diagnosis_dialog.h"
#include "window/error_box.h"
#include "window/form1.h"

using namespace proxytest;
using proxytest::test::ScriptedServer;

namespace {

// The service URL of the tests: on loopback, and never reached, since the proxy answers.
const std::string kUrl = "http://127.0.0.1/services/ws_vek/licenca_vek.php";

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Records what a paint of the watched widget brings.
class PaintWatcher : public QObject {
 public:
  std::function<void()> OnPaint;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && OnPaint) OnPaint();
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

class ClickTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    boxes_.clear();
    SetErrorBoxPresenter(
        [this](const TErrorBoxContent& content, QWidget*) { boxes_.push_back(content); });
    server_ = std::make_unique<ScriptedServer>();
    TSettings settings = LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
    settings.Url = kUrl;
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = std::to_string(server_->Port());
    form_ = std::make_unique<TForm1>(settings);
    form_->show();
  }
  void cleanup() {
    form_.reset();
    server_.reset();
    SetErrorBoxPresenter(nullptr);
  }

  // The window forwards what is typed and picked; the click reads the model's fields.
  void EditsAndItemsReachTheModel() {
    const std::pair<QLineEdit*, TFormField> edits[] = {{form_->Edit5, ffUrl},
                                                       {form_->Edit1, ffProxyServer},
                                                       {form_->Edit2, ffProxyPort},
                                                       {form_->Edit3, ffProxyUser},
                                                       {form_->Edit4, ffProxyPassword}};
    for (const auto& [edit, field] : edits) {
      QCOMPARE(form_->Model().FieldText(field), edit->text().toStdString());
      const QString before = edit->text();
      edit->setText("typed " + edit->objectName());
      QCOMPARE(form_->Model().FieldText(field), ("typed " + edit->objectName()).toStdString());
      edit->setText(before);
    }
    form_->Edit3->clear();
    QTest::keyClicks(form_->Edit3, "ana");
    QCOMPARE(form_->Model().FieldText(ffProxyUser), std::string("ana"));
    QTest::mouseClick(form_->RadioGroup1Items->button(1), Qt::LeftButton);
    QCOMPARE(form_->Model().Fields().ItemIndex, 1);
    form_->SetRadioGroup1ItemIndex(0);
    QCOMPARE(form_->Model().Fields().ItemIndex, 0);
  }

  // The button runs the model's click: the memo draws the reply of the typed URL.
  void ButtonShowsTheReplyInTheMemo() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("licenca ok")).Close();
    form_->Edit5->setText("http://127.0.0.1/x.php?lang=pt");
    Click(0);
    QVERIFY(boxes_.empty());
    QVERIFY(
        server_->Received(0).starts_with("GET http://127.0.0.1:80/x.php?lang=pt&autenticacao="));
    QCOMPARE(form_->Memo1->toPlainText(), QString("licenca ok"));
  }

  // The status line draws the model's: during the request its time moves on each second (the
  // window's timer runs through the hook), after it the reply's summary.
  void StatusLineTicksDuringARequestAndSumsUpTheReply() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Pause(1300).Send(Reply("ok")).Close();
    QStringList shown;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { shown.append(form_->StatusLine->text()); });
    watch.start(100);
    Click(0);
    QVERIFY(boxes_.empty());
    const QString waited = QString::fromUtf8("Waiting for the reply from ") + ProxyPeer() +
                           QString::fromUtf8("\xE2\x80\xA6 1 s of 30 s");
    QVERIFY2(shown.contains(waited), qPrintable(shown.join(" | ")));
    QVERIFY2(form_->StatusLine->text().endsWith(QString::fromUtf8("2 bytes \xC2\xB7 via ") +
                                                ProxyPeer() + " (Basic)"),
             qPrintable(form_->StatusLine->text()));
    QCOMPARE(form_->StatusLine->toolTip(), form_->StatusLine->text());
    // The window after a reply, for the documentation.
    const QString path = QString(PROXYTEST_TEST_OUTPUT_DIR) + "/form1_status.png";
    QFile::remove(path);
    QVERIFY(form_->grab().save(path));
  }

  // A failure reaches the error box, the memo is drawn cleared and the window stays usable.
  void FailureShowsTheModelsErrorBox() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found")
        .Close();
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(QString::fromStdString(boxes_[0].Text),
             "HTTP/1.1 404 Not Found. (reply from " + ProxyPeer() + ")");
    QVERIFY(boxes_[0].Details.ends_with("\n\nnot found"));
    QCOMPARE(form_->Memo1->toPlainText(), QString());
    QVERIFY(form_->isVisible() && form_->Button1->isEnabled());
  }

  void WindowRepaintsDuringARequestAndOtherInputIsDropped() {
    std::promise<void> painted;
    std::future<void> painted_seen = painted.get_future();
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .HandOff([&painted_seen](int) {
          // The reply waits until the window has painted while the request ran.
          painted_seen.wait_for(std::chrono::milliseconds(proxytest::test::kWaitTimeoutMs));
        })
        .Send(Reply("done"))
        .Close();
    PaintWatcher watcher;
    form_->Memo1->viewport()->installEventFilter(&watcher);
    bool timer_ran_during_request = false;
    bool paint_during_request = false;
    bool busy = false;
    QTimer::singleShot(0, form_.get(), [&] {
      // Busy: the cursor says so, the button cancels, the memo was cleared.
      busy = QApplication::overrideCursor() != nullptr &&
             QApplication::overrideCursor()->shape() == Qt::BusyCursor &&
             form_->Button1->text() == "Cancelar" && form_->Model().Busy();
      timer_ran_during_request = form_->Memo1->toPlainText().isEmpty();
      // Dropped: a click on the other item, Return in an edit, typing.
      QTest::mouseClick(form_->RadioGroup1Items->button(1), Qt::LeftButton);
      QTest::keyClick(form_->Edit1, Qt::Key_Return);
      QTest::keyClicks(form_->Edit3, "x");
      watcher.OnPaint = [&] {
        if (paint_during_request) return;
        paint_during_request = form_->Memo1->toPlainText().isEmpty();
        painted.set_value();
      };
      form_->Memo1->viewport()->update();
    });
    Click(0);
    watcher.OnPaint = nullptr;
    QCoreApplication::processEvents();
    QVERIFY(busy);
    QVERIFY(timer_ran_during_request);
    QVERIFY(paint_during_request);
    QVERIFY(boxes_.empty());
    QCOMPARE(form_->Memo1->toPlainText(), QString("done"));
    QCOMPARE(server_->ConnectionCount(), 1u);
    QCOMPARE(form_->RadioGroup1ItemIndex(), 0);
    QCOMPARE(form_->Edit3->text(), QString("vek"));
    QCOMPARE(form_->Button1->text(), QString("Teste"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // A proxy that takes the request and stays silent: the button or Escape ends the click at
  // once, with the connection closed and "cancelled" in the memo, never an error box.
  void CancelDuringASilentProxyEndsWithinASecond_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("Escape") << true;
  }
  void CancelDuringASilentProxyEndsWithinASecond() {
    QFETCH(bool, escape);
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
    server_->OnConnection(1).ExpectUntil("\r\n\r\n").Send(Reply("again")).Close();
    QElapsedTimer since_cancel;
    CancelOnceTheRequestIsIn([&] {
      since_cancel.start();
      if (escape) {
        QTest::keyClick(form_->Edit1, Qt::Key_Escape);
      } else {
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
      }
    });
    Click(0);
    QVERIFY(since_cancel.isValid());
    QVERIFY2(since_cancel.elapsed() < 1000, qPrintable(QString::number(since_cancel.elapsed())));
    QVERIFY(boxes_.empty());
    QCOMPARE(form_->Memo1->toPlainText(), QString("cancelled"));
    QVERIFY(server_->WaitClientClosed(0, 1000));
    QVERIFY(!form_->Model().Busy());
    QCOMPARE(form_->Button1->text(), QString("Teste"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The next click runs as usual.
    Click(0);
    QVERIFY(boxes_.empty());
    QCOMPARE(form_->Memo1->toPlainText(), QString("again"));
  }

  // Closing the window while a silent proxy holds the request ends the program's event loop.
  void ClosingDuringARequestCancelsAndExits() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
    QElapsedTimer since_close;
    CancelOnceTheRequestIsIn([&] {
      since_close.start();
      form_->close();
    });
    QTimer::singleShot(0, form_.get(), [this] { Click(0); });
    QTimer give_up;
    give_up.setSingleShot(true);
    connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    give_up.start(proxytest::test::kWaitTimeoutMs);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(since_close.isValid() && since_close.elapsed() < 1000);
    QVERIFY(!form_->isVisible());
    QVERIFY(boxes_.empty());
    QVERIFY(server_->WaitClientClosed(0, 1000));
  }

  void ReturnOrEnterInAnEditRunsTheTest_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("edit");
    QTest::newRow("Return in Edit1") << int(Qt::Key_Return) << "Edit1";
    QTest::newRow("Enter in Edit5") << int(Qt::Key_Enter) << "Edit5";
    QTest::newRow("Return in Edit4") << int(Qt::Key_Return) << "Edit4";
  }
  void ReturnOrEnterInAnEditRunsTheTest() {
    QFETCH(int, key);
    QFETCH(QString, edit);
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("by key")).Close();
    auto* target = form_->findChild<QLineEdit*>(edit);
    QVERIFY(target != nullptr);
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(boxes_.empty());
    QCOMPARE(form_->Memo1->toPlainText(), QString("by key"));
    QCOMPARE(server_->ConnectionCount(), 1u);
  }

  // The box gives the fix under the message and a button per action; the one that closed it
  // names its action.
  void ErrorBoxShowsTheFixAndTheActionsButtons() {
    TErrorBoxContent content{"Error connecting with SSL. refused.", "", {}};
    content.Fix = "Confira o certificado";
    int diagnosed = 0;
    int saved = 0;
    TErrorBoxActions actions;
    actions.Diagnose = [&diagnosed] { ++diagnosed; };
    actions.SaveChain = [&saved] { ++saved; };
    std::unique_ptr<QMessageBox> box = MakeErrorBox(content, form_.get(), actions);
    QCOMPARE(box->informativeText(), QString::fromStdString(content.Fix));
    auto* diagnose = box->findChild<QPushButton*>("DiagnoseBoxButton");
    auto* save = box->findChild<QPushButton*>("SaveChainButton");
    QVERIFY(diagnose != nullptr && save != nullptr);
    QCOMPARE(diagnose->text(), QString("Diagnosticar"));
    QCOMPARE(save->text(), QString::fromUtf8("Salvar cadeia\xE2\x80\xA6"));
    QVERIFY(box->findChild<QPushButton*>("TrustCaButton") == nullptr);
    QTimer::singleShot(0, box.get(), [save] { save->click(); });
    box->exec();
    ChosenAction(*box, actions)();
    QCOMPARE(saved, 1);
    QCOMPARE(diagnosed, 0);
  }

  // The window's box for a failed click offers "Diagnosticar", which opens the report view for
  // the same fields; a failure without a chain offers neither the chain nor a CA.
  void ErrorBoxOffersTheDiagnosisOfTheSameFields() {
    std::vector<TErrorBoxActions> offered;
    SetErrorBoxPresenter([this, &offered](const TErrorBoxContent& content, QWidget*,
                                          const TErrorBoxActions& actions) {
      boxes_.push_back(content);
      offered.push_back(actions);
    });
    const proxytest::test::RefusingPort refusing;
    form_->Edit2->setText(QString::number(refusing.Port()));
    Click(0);
    QCOMPARE(offered.size(), 1u);
    QCOMPARE(QString::fromStdString(boxes_[0].Fix),
             QString("Check Porta, and that the proxy service is running"));
    QVERIFY(offered[0].Diagnose && !offered[0].SaveChain && !offered[0].TrustCa);
    offered[0].Diagnose();
    auto* dialog = form_->findChild<TDiagnosisDialog*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->ReportView->toPlainText().contains(QString::number(refusing.Port())));
  }

  // A chain that ends in a CA nobody trusts: the box offers the chain and the CA; "Confiar nesta
  // CA" asks first, with No as the default (answered No, nothing is written), and once answered
  // Yes the user's settings name the CA's file and the next click passes.
  void TrustingTheOfferedCaAsksFirstAndTheNextClickPasses() {
    proxytest::test::TestCa ca;
    const proxytest::test::TempDir dir("proxytest-window-trust");
    proxytest::test::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", dir.File("config"));
    const std::string chain = dir.Write("chain.pem", proxytest::test::ReadFile(ca.ServerCert()) +
                                                         proxytest::test::ReadFile(ca.CaCert()));
    proxytest::test::NginxServer nginx;
    nginx.AddBody("/x", "trusted now");
    nginx.EnableTls(chain, ca.ServerKey());
    nginx.Start();
    std::vector<TErrorBoxActions> offered;
    SetErrorBoxPresenter([this, &offered](const TErrorBoxContent& content, QWidget*,
                                          const TErrorBoxActions& actions) {
      boxes_.push_back(content);
      offered.push_back(actions);
    });
    form_->Edit5->setText(
        QString::fromStdString("https://localhost:" + std::to_string(nginx.TlsPort()) + "/x"));
    form_->Edit1->clear();
    form_->Edit2->clear();
    Click(0);
    QCOMPARE(offered.size(), 1u);
    QVERIFY(offered[0].Diagnose && offered[0].SaveChain && offered[0].TrustCa);

    // Answers the question with `answer_with` and closes any other box, as a user would.
    QString question;
    QMessageBox::StandardButton default_answer = QMessageBox::NoButton;
    QMessageBox::StandardButton answer_with = QMessageBox::No;
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible()) continue;
        if (box->text().startsWith("Trust this CA?")) {
          question = box->text();
          default_answer = box->standardButton(box->defaultButton());
          box->button(answer_with)->click();
        } else {
          box->accept();
        }
      }
    });
    user.start(10);
    offered[0].TrustCa();
    QVERIFY2(question.contains("SHA-256: "), qPrintable(question));
    QCOMPARE(default_answer, QMessageBox::No);
    QVERIFY(!QFile::exists(QString::fromStdString(dir.File("config/proxytest/settings.ini"))));

    question.clear();
    answer_with = QMessageBox::Yes;
    offered[0].TrustCa();
    QVERIFY(!question.isEmpty());
    QVERIFY(QFile::exists(QString::fromStdString(dir.File("config/proxytest/trusted-ca.pem"))));
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(form_->Memo1->toPlainText(), QString("trusted now"));
  }

  void CtrlCInTheErrorBoxCopiesTextAndDetails() {
    TErrorBoxContent content{
        "HTTP/1.1 404 Not Found.", "HTTP/1.1 404 Not Found\nContent-Length: 9\n\nnot found", {}};
    QGuiApplication::clipboard()->clear();
    std::unique_ptr<QMessageBox> box = MakeErrorBox(content, form_.get());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QCOMPARE(box->windowTitle(), QCoreApplication::applicationName());
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->text(), QString::fromStdString(content.Text));
    QCOMPARE(box->detailedText(), QString::fromStdString(content.Details));
    QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("HTTP/1.1 404 Not Found.\n\nHTTP/1.1 404 Not Found\nContent-Length: 9\n\n"
                     "not found"));
    box->close();
  }

 private:
  // Runs cancel on the window's thread as soon as the server has the whole request head.
  void CancelOnceTheRequestIsIn(std::function<void()> cancel) {
    auto* poll = new QTimer(form_.get());
    connect(poll, &QTimer::timeout, form_.get(), [this, poll, cancel] {
      if (server_->Received(0).find("\r\n\r\n") == std::string::npos) return;
      poll->stop();
      poll->deleteLater();
      cancel();
    });
    poll->start(10);
  }

  // The proxy the window talks to, as a failure's step names it.
  QString ProxyPeer() const { return form_->Edit1->text() + ":" + form_->Edit2->text(); }

  void Click(int item) {
    form_->SetRadioGroup1ItemIndex(item);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }

  std::vector<TErrorBoxContent> boxes_;
  std::unique_ptr<ScriptedServer> server_;
  std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(ClickTest)
#include "click_test.moc"
