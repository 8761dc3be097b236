// The button through a scripted loopback proxy: the exact bytes of both items, the memo, the
// error boxes, the transport choice, the typed credentials and the window staying alive.
#include <QButtonGroup>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <future>
#include <vector>

#include "app/proxy_click.h"
#include "app/settings.h"
#include "http/http_client.h"
#include "platform/time_limits.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_io_handler.h"
#include "window/error_box.h"
#include "window/form1.h"

using namespace proxytest;
using proxytest::test::ScriptedServer;

namespace {

// The service URL of the tests: on loopback, and never reached, since the proxy answers.
const std::string kUrl = "http://127.0.0.1/services/ws_vek/licenca_vek.php";
const std::string kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
const std::string kBody = "autenticacao=" + kToken +
                          "&cod_empresa=TAVORIN&info=1%3F%3F2%3F%3F3%3F%3F4%3F%3F5%3F%3F6%3F%3F7"
                          "%3F%3F8%3F%3F9%3F%3F10&";
const std::string kUserAgent = "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)\r\n";

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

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

  void GetItemSendsTheGetWithTheQuery() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("licenca ok")).Close();
    Click(0);
    QVERIFY(boxes_.empty());
    QCOMPARE(server_->Received(0),
             "GET http://127.0.0.1:80/services/ws_vek/licenca_vek.php?autenticacao=" + kToken +
                 "&cod_empresa=TAVORIN HTTP/1.1\r\n"
                 "Content-Type: text/html\r\n"
                 "Host: 127.0.0.1\r\n"
                 "Accept: text/html, */*\r\n" +
                 kUserAgent + "Proxy-Authorization: Basic dmVrOnF6eA==\r\n\r\n");
    QCOMPARE(form_->Memo1->toPlainText(), QString("licenca ok"));
  }

  void PostItemSendsTheFormPost() {
    QCOMPARE(kBody.size(), 137u);
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .ExpectBytes(137)
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nposted")
        .Close();
    Click(1);
    QVERIFY(boxes_.empty());
    QCOMPARE(server_->Received(0),
             "POST http://127.0.0.1:80/services/ws_vek/licenca_vek.php HTTP/1.0\r\n"
             "Content-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 137\r\n"
             "Proxy-Connection: keep-alive\r\n"
             "Host: 127.0.0.1\r\n"
             "Accept: text/html, */*\r\n" +
                 kUserAgent + "Proxy-Authorization: Basic dmVrOnF6eA==\r\n\r\n" + kBody);
    QCOMPARE(form_->Memo1->toPlainText(), QString("posted"));
  }

  void QueryJoinsAnExistingQueryWithAmpersand() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(kOk).Close();
    form_->Edit5->setText("http://127.0.0.1/x.php?lang=pt");
    Click(0);
    QVERIFY(server_->Received(0).starts_with("GET http://127.0.0.1:80/x.php?lang=pt&autenticacao=" +
                                             kToken + "&cod_empresa=TAVORIN HTTP/1.1\r\n"));
  }

  void MemoShowsTheBodyAsText_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lines") << QByteArray() << QByteArray("linha 1\nlinha 2")
                           << QString("linha 1\nlinha 2");
    QTest::newRow("empty body empties it") << QByteArray() << QByteArray() << QString();
    QTest::newRow("utf-8") << QByteArray() << QByteArray("a\xC3\xA7\xC3\xA3o")
                           << QString::fromUtf8("ação");
    QTest::newRow("windows-1252") << QByteArray() << QByteArray("a\xE7\xE3o \x80")
                                  << QString::fromUtf8("ação €");
    QTest::newRow("declared KOI8-R")
        << QByteArray("text/plain; charset=KOI8-R") << QByteArray("\xF0\xD2\xC9\xD7\xC5\xD4")
        << QString::fromUtf8("Привет");
    QTest::newRow("declared ISO-8859-15") << QByteArray("text/plain; charset=ISO-8859-15")
                                          << QByteArray("\xA4") << QString::fromUtf8("€");
    QTest::newRow("declared UTF-8, sent Latin-1")
        << QByteArray("text/plain; charset=utf-8") << QByteArray("a\xE7o")
        << QString::fromUtf8("a\uFFFDo");
  }
  void MemoShowsTheBodyAsText() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    std::string reply = Reply(body.toStdString());
    if (!contentType.isEmpty()) {
      reply.insert(reply.find("\r\n") + 2, "Content-Type: " + contentType.toStdString() + "\r\n");
    }
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(reply).Close();
    Click(0);
    QVERIFY(boxes_.empty());
    QCOMPARE(form_->Memo1->toPlainText(), shown);
  }

  void ErrorRepliesShowTheirStatusLineWithAFullStop_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("404 from the origin")
        << "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found"
        << "HTTP/1.1 404 Not Found. (reply from %1)";
    QTest::newRow("407 from the proxy")
        << "HTTP/1.1 407 Proxy Authentication Required\r\n"
           "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 9\r\n"
           "Connection: close\r\n\r\nnot found"
        << "The proxy refused the credentials of user \"vek\" (Basic). (proxy authentication with "
           "%1)";
    QTest::newRow("a status line that has its full stop")
        << "HTTP/1.1 500 Broken.\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found"
        << "HTTP/1.1 500 Broken. (reply from %1)";
  }
  void ErrorRepliesShowTheirStatusLineWithAFullStop() {
    QFETCH(QString, reply);
    QFETCH(QString, message);
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(reply.toStdString()).Close();
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Title, QCoreApplication::applicationName());
    // The text names the step that failed and its peer, the proxy.
    QCOMPARE(boxes_[0].Text, message.arg(ProxyPeer()));
    // The details: the status line, the header lines and the body.
    QString statusLine = reply.left(reply.indexOf("\r\n"));
    QVERIFY2(boxes_[0].Details.contains(statusLine + "\n"), qPrintable(boxes_[0].Details));
    QVERIFY(boxes_[0].Details.contains("Content-Length: 9\n"));
    QVERIFY(boxes_[0].Details.endsWith("\n\nnot found"));
    // The memo was cleared when the click started.
    QCOMPARE(form_->Memo1->toPlainText(), QString());
    QVERIFY(form_->isVisible() && form_->Button1->isEnabled());
  }

  // The error page in the details is read as the memo reads a body: by the charset its
  // Content-Type declares, also when the proxy refuses a CONNECT; else by the guess.
  void ErrorPageInTheDetailsIsReadByItsDeclaredCharset_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    const QByteArray koi8("\xE4\xCF\xD3\xD4\xD5\xD0\x20\xDA\xC1\xD0\xD2\xC5\xDD\xA3\xCE");
    const QString russian = QString::fromUtf8("Доступ запрещён");
    QTest::newRow("KOI8-R") << QString::fromStdString(kUrl)
                            << QByteArray("text/html; charset=KOI8-R") << koi8 << russian;
    QTest::newRow("KOI8-R, refused CONNECT")
        << "https://127.0.0.1/services/ws_vek/licenca_vek.php"
        << QByteArray("text/html; charset=\"koi8-r\"") << koi8 << russian;
    QTest::newRow("ISO-8859-1 bytes that are UTF-8 too")
        << QString::fromStdString(kUrl) << QByteArray("text/html; charset=ISO-8859-1")
        << QByteArray("a\xC3\xA7\xC3\xA3o") << QString::fromUtf8("aÃ§Ã£o");
    QTest::newRow("none declared, UTF-8")
        << QString::fromStdString(kUrl) << QByteArray("text/html")
        << QByteArray("a\xC3\xA7\xC3\xA3o") << QString::fromUtf8("ação");
    QTest::newRow("unknown charset, Windows-1252")
        << QString::fromStdString(kUrl) << QByteArray("text/html; charset=x-no-such")
        << QByteArray("a\xE7\xE3o \x80") << QString::fromUtf8("ação €");
  }
  void ErrorPageInTheDetailsIsReadByItsDeclaredCharset() {
    QFETCH(QString, url);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 403 Forbidden\r\nContent-Type: " + contentType.toStdString() +
              "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body.toStdString())
        .Close();
    form_->Edit5->setText(url);
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    const QString details = boxes_[0].Details;
    QVERIFY2(details.startsWith("HTTP/1.1 403 Forbidden\n"), qPrintable(details));
    QVERIFY2(details.endsWith("\n\n" + shown), qPrintable(details));
  }

  // A server that echoes the query and the proxy credentials in its status line, a header and
  // its error page: the box shows none of them.
  void ErrorBoxMasksTheSecretsAServerEchoes() {
    form_->Edit3->setText("user");
    form_->Edit4->setText("pw&secret");
    const std::string reply =
        "HTTP/1.1 403 Denied for " + kToken + "\r\nLocation: /?autenticacao=" + kToken +
        "\r\nConnection: close\r\n\r\n<p>pw&amp;secret / " + kToken + " / dXNlcjpwdyZzZWNyZXQ=</p>";
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(reply).Close();
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Text, "HTTP/1.1 403 Denied for ****. (reply from " + ProxyPeer() + ")");
    const QString details = boxes_[0].Details;
    QVERIFY2(details.contains("Location: /?autenticacao=****\n"), qPrintable(details));
    QVERIFY2(details.endsWith("<p>**** / **** / ****</p>"), qPrintable(details));
    QVERIFY(!details.contains(QString::fromStdString(kToken)));
  }

  // A body cut short is an error box, not the partial body in the memo as a success.
  void BodyCutShortShowsAnErrorNotThePartialBody() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello")
        .Close();
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Text,
             "The reply body ended after 5 of 10 bytes. (reply body from " + ProxyPeer() + ")");
    QVERIFY(form_->Memo1->toPlainText() != QString("hello"));
  }

  void RefusedConnectShowsTheSocketError() {
    const proxytest::test::RefusingPort refusing;
    form_->Edit2->setText(QString::number(refusing.Port()));
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Text,
             "Socket Error # 10061\r\nConnection refused. (TCP connect to " + ProxyPeer() + ")");
    QVERIFY(boxes_[0].Details.isEmpty());
  }

  void PortTextAbcSendsNothingAndKeepsTheServer() {
    form_->Edit1->setText("127.0.0.3");
    form_->Edit2->setText("abc");
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Text, QString("'abc' is not a valid integer value."));
    QCOMPARE(form_->Conexao->ProxyParams().ProxyServer(), std::string("127.0.0.3"));
    QCOMPARE(form_->Conexao->ProxyParams().ProxyPort(), 0);
    QCOMPARE(server_->ConnectionCount(), 0u);
    QCOMPARE(form_->Memo1->toPlainText(), QString());
  }

  void AFailureNeverLeavesAnEarlierAnswerInTheMemo() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("Licenca valida")).Close();
    Click(0);
    QCOMPARE(form_->Memo1->toPlainText(), QString("Licenca valida"));
    const proxytest::test::RefusingPort refusing;
    form_->Edit2->setText(QString::number(refusing.Port()));
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(form_->Memo1->toPlainText(), QString());
  }

  void HttpsAttachesTheTlsHandlerAndFollowsRedirects() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        .Close();
    form_->Edit5->setText("https://127.0.0.1/services/ws_vek/licenca_vek.php");
    Click(0);
    QVERIFY(form_->Conexao->IOHandler() == form_->SSLIOHandlerSocket1);
    QVERIFY(form_->Conexao->HandleRedirects);
    QVERIFY(server_->Received(0).starts_with("CONNECT 127.0.0.1:443 HTTP/1.1\r\n"));
    QCOMPARE(boxes_.size(), 1u);
    QCOMPARE(boxes_[0].Text, "HTTP/1.1 502 Bad Gateway. (CONNECT to " + ProxyPeer() + ")");
  }

  void CapitalHttpsDoesNotAttachTheTlsHandler() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        .Close();
    form_->Edit5->setText("HTTPS://127.0.0.1/services/ws_vek/licenca_vek.php");
    Click(0);
    QVERIFY(form_->Conexao->IOHandler() != form_->SSLIOHandlerSocket1);
    QVERIFY(!form_->Conexao->HandleRedirects);
    QCOMPARE(boxes_.size(), 1u);
  }

  void HttpsInAPlainUrlAttachesTlsButStaysPlain() {
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("plain")).Close();
    form_->Edit5->setText("http://127.0.0.1/https/x.php");
    Click(0);
    QVERIFY(form_->Conexao->IOHandler() == form_->SSLIOHandlerSocket1);
    QVERIFY(form_->Conexao->HandleRedirects);
    QVERIFY(server_->Received(0).starts_with("GET http://127.0.0.1:80/https/x.php?"));
    QCOMPARE(form_->Memo1->toPlainText(), QString("plain"));
  }

  void GetAfterPostCarriesTheFormContentType() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .ExpectBytes(137)
        .Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
        .Close();
    server_->OnConnection(1).ExpectUntil("\r\n\r\n").Send(kOk).Close();
    Click(1);
    Click(0);
    QVERIFY(boxes_.empty());
    QVERIFY(server_->Received(1).starts_with("GET "));
    QVERIFY(server_->Received(1).find("\r\nContent-Type: application/x-www-form-urlencoded\r\n") !=
            std::string::npos);
  }

  void CorrectedPasswordIsSentAtTheNextClick() {
    server_->OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send(
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        .Close();
    server_->OnConnection(1).ExpectUntil("\r\n\r\n").Send(kOk).Close();
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    form_->Edit4->setText("right");
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QVERIFY(server_->Received(1).find("\r\nProxy-Authorization: Basic dmVrOnJpZ2h0\r\n") !=
            std::string::npos);
    QCOMPARE(form_->Memo1->toPlainText(), QString("ok"));
  }

  void EmptyUserNameSendsNoCredentials() {
    const std::string challenge =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
        "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    server_->OnConnection(0).ExpectUntil("\r\n\r\n").Send(challenge).Close();
    server_->OnConnection(1).ExpectUntil("\r\n\r\n").Send(challenge).Close();
    form_->Edit3->clear();
    Click(0);
    Click(0);
    QCOMPARE(boxes_.size(), 2u);
    QCOMPARE(server_->ConnectionCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      QVERIFY2(server_->Received(i).find("Proxy-Authorization") == std::string::npos,
               server_->Received(i).c_str());
    }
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
             form_->Button1->text() == "Cancelar" && form_->RequestRunning();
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
    QVERIFY(!form_->RequestRunning());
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

  void CtrlCInTheErrorBoxCopiesTextAndDetails() {
    TErrorBoxContent content{"proxytest", "HTTP/1.1 404 Not Found.",
                             "HTTP/1.1 404 Not Found\nContent-Length: 9\n\nnot found"};
    QGuiApplication::clipboard()->clear();
    std::unique_ptr<QMessageBox> box = MakeErrorBox(content, form_.get());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QCOMPARE(box->text(), content.Text);
    QCOMPARE(box->detailedText(), content.Details);
    QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString("HTTP/1.1 404 Not Found.\n\nHTTP/1.1 404 Not Found\nContent-Length: 9\n\n"
                     "not found"));
    box->close();
  }

  void ShippedTimeOutsReachTheClient() {
    QCOMPARE(form_->Conexao->ReadTimeout, 30000);
    QCOMPARE(form_->Conexao->ConnectTimeout, 20000);
    TSettings settings = LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
    settings.ConnectTimeout = 0;
    settings.ReadTimeout = 0;
    TForm1 unlimited(settings);
    QCOMPARE(unlimited.Conexao->ReadTimeout, 0);
    QCOMPARE(unlimited.Conexao->ConnectTimeout, NoTimeLimit);
  }

  // squid re-signing the origin with its own CA, as an inspecting corporate proxy does: the
  // refusal names it and the error box holds the chain; once CaFile trusts that CA the reply
  // comes, and the memo still says who issued the certificate.
  void InspectingProxyIsNamedWhetherItsCaIsTrustedOrNot() {
    const std::string path = "/services/ws_vek/licenca_vek.php";
    test::TestCa origin_ca;
    test::TestCa inspecting_ca("proxytest inspecting CA");
    test::NginxServer nginx;
    nginx.AddBody(path, "licenca ok");
    nginx.EnableTls(origin_ca.ServerCert(), origin_ca.ServerKey());
    nginx.Start();
    test::SquidServer squid;
    squid.EnableSslBump(inspecting_ca.CaCert(), inspecting_ca.CaKey(), origin_ca.CaCert());
    squid.Start();
    TSettings settings = LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
    settings.Url = "https://localhost:" + std::to_string(nginx.TlsPort()) + path;
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = std::to_string(squid.Port());
    settings.ReadTimeout = 10000;
    const QString proxy = QString::fromStdString("127.0.0.1:" + std::to_string(squid.Port()));

    form_ = std::make_unique<TForm1>(settings);
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QVERIFY2(boxes_[0].Text.startsWith("Error connecting with SSL. Certificate refused: "),
             qPrintable(boxes_[0].Text));
    QVERIFY2(boxes_[0].Text.contains("The proxy at " + proxy + " appears to inspect TLS"),
             qPrintable(boxes_[0].Text));
    QVERIFY2(boxes_[0].Details.contains("certificate 0 (server):\n  subject: CN=localhost\n"
                                        "  issuer: CN=proxytest inspecting CA\n"),
             qPrintable(boxes_[0].Details));
    QCOMPARE(form_->Memo1->toPlainText(), QString());

    boxes_.clear();
    settings.CaFile = inspecting_ca.CaCert();
    form_ = std::make_unique<TForm1>(settings);
    QCOMPARE(form_->SSLIOHandlerSocket1->SSLOptions()->RootCertFile, settings.CaFile);
    Click(0);
    QVERIFY2(boxes_.empty(), boxes_.empty() ? "" : qPrintable(boxes_[0].Text));
    QCOMPARE(form_->Memo1->toPlainText(),
             "[The proxy at " + proxy +
                 " appears to inspect TLS: the certificate for localhost was issued by \"CN="
                 "proxytest inspecting CA\", trusted only through the added CA file " +
                 QString::fromStdString(settings.CaFile) + ".]\n\nlicenca ok");
  }

  // "https://host:port" in Servidor (here from the settings' ProxyServer) reaches the proxy over
  // TLS, squid's https_port, whose CA CaFile trusts: plain http inside the proxy's TLS, https in
  // a TLS session inside it. The port in the field wins over Porta's.
  void HttpsProxyInServidorIsReachedOverTls() {
    const std::string path = "/services/ws_vek/licenca_vek.php";
    test::TestCa ca;
    test::NginxServer nginx;
    nginx.AddBody(path, "licenca ok");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    test::SquidServer squid;
    squid.ListenTls(ca.ServerCert(), ca.ServerKey());
    squid.Start();
    TSettings settings = LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
    settings.Url = nginx.Url(path);
    settings.ProxyServer = "https://127.0.0.1:" + std::to_string(squid.Port());
    const proxytest::test::RefusingPort refusing;  // must not be used: the address names its port
    settings.ProxyPort = std::to_string(refusing.Port());
    settings.CaFile = ca.CaCert();
    settings.ReadTimeout = 10000;
    form_ = std::make_unique<TForm1>(settings);
    QCOMPARE(form_->Edit1->text(), QString::fromStdString(settings.ProxyServer));

    for (const std::string& url : {nginx.Url(path), nginx.TlsUrl(path)}) {
      form_->Edit5->setText(QString::fromStdString(url));
      for (int item : {0, 1}) {
        Click(item);
        QVERIFY2(boxes_.empty(), boxes_.empty() ? "" : qPrintable(boxes_[0].Text));
        // (The origin's chain ends in CaFile's CA too, so an https reply comes with the note.)
        QVERIFY2(form_->Memo1->toPlainText().endsWith("licenca ok"),
                 qPrintable(form_->Memo1->toPlainText()));
        const TProxyConnectionInfo& proxy = form_->Conexao->ProxyParams();
        QCOMPARE(proxy.ProxyServer(), std::string("127.0.0.1"));
        QCOMPARE(proxy.ProxyPort(), squid.Port());
        QVERIFY(proxy.ProxyOverTls);
        QVERIFY(form_->Conexao->IOHandler() == form_->SSLIOHandlerSocket1);
        // squid listens only with TLS: an answer at all went inside the proxy's session. https
        // ran a handshake of its own with the origin, through the proxy.
        if (url.starts_with("https")) {
          const TTlsPeerReport& report = form_->SSLIOHandlerSocket1->PeerReport();
          QCOMPARE(report.Host, std::string("localhost"));
          QCOMPARE(report.TunnelProxy, "127.0.0.1:" + std::to_string(squid.Port()));
        }
      }
    }

    // Without the CA the proxy's certificate is refused, naming the proxy.
    settings.CaFile.clear();
    form_ = std::make_unique<TForm1>(settings);
    Click(0);
    QCOMPARE(boxes_.size(), 1u);
    QVERIFY2(boxes_[0].Text.contains(QString::fromStdString(
                 "TLS to the proxy 127.0.0.1:" + std::to_string(squid.Port()) + " failed.")),
             qPrintable(boxes_[0].Text));
  }

  // The field's scheme and port come apart from the host; other text is the host as it was.
  void ProxyFieldTextIsTakenApart() {
    struct Case {
      const char* text;
      const char* host;
      const char* port;  // nullptr: Porta's
      bool over_tls;
    } cases[] = {
        {"https://proxy.example:8443", "proxy.example", "8443", true},
        {"HTTPS://proxy.example/", "proxy.example", nullptr, true},
        {"http://proxy.example:3129", "proxy.example", "3129", false},
        {"https://[::1]:3129", "[::1]", "3129", true},
        {"https://[::1]", "[::1]", nullptr, true},
        {"192.0.2.1", "192.0.2.1", nullptr, false},
        {"proxy:3128", "proxy:3128", nullptr, false},
        {"", "", nullptr, false},
    };
    for (const Case& c : cases) {
      const TProxyFieldParts parts = SplitProxyField(c.text);
      QCOMPARE(parts.Host, std::string(c.host));
      QCOMPARE(parts.Port.has_value(), c.port != nullptr);
      if (c.port != nullptr) QCOMPARE(*parts.Port, std::string(c.port));
      QCOMPARE(parts.OverTls, c.over_tls);
    }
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
