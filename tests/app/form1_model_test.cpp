// The form model without a window, through a scripted loopback proxy: the exact bytes of both
// items, the memo, the error boxes, the transport choice, the typed credentials, the busy state,
// cancel and close during a request, the initial texts and the diagnosis request.
#include "app/form1_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "app/fix_advice.h"
#include "app/settings.h"
#include "component/anti_freeze.h"
#include "http/http_client.h"
#include "platform/sync.h"
#include "platform/time_limits.h"
#include "stack/socket_error.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

using test::ScriptedServer;

// The service URL of the tests: on loopback, and never reached, since the proxy answers.
const std::string kUrl = "http://127.0.0.1/services/ws_vek/licenca_vek.php";
const std::string kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
const std::string kBody = "autenticacao=" + kToken +
                          "&cod_empresa=TAVORIN&info=1%3F%3F2%3F%3F3%3F%3F4%3F%3F5%3F%3F6%3F%3F7"
                          "%3F%3F8%3F%3F9%3F%3F10&";
const std::string kUserAgent = "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)\r\n";

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const std::string kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
    "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The same file, however the system joins a path's parts (a backslash on Windows, '/' elsewhere).
bool SamePath(const std::string& a, const std::string& b) {
  return std::filesystem::path(a) == std::filesystem::path(b);
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TSettings ShippedSettings() {
  return LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
}

// The window's event loop during a request, as the toolkit's hook runs it: Meanwhile is what the
// user does while the request waits; a cancel mark ends the request there, its connection
// closed first.
class UserHook : public TAntiFreezeBase {
 public:
  UserHook() { platform::SetMainThread(); }
  void KeepResponsive() override {
    if (Meanwhile) Meanwhile();
    if (!Cancel) return;
    if (OnCancel) OnCancel();
    throw ECancelled();
  }

  std::function<void()> Meanwhile;
  std::function<void()> OnCancel;
  bool Cancel = false;
};

// A window of the thinnest kind: it records what the model tells it to draw.
struct Window {
  std::vector<std::string> memos;
  std::vector<std::string> captions;
  std::vector<TErrorBoxContent> boxes;
  int requests = 0;
  int closes = 0;
  bool busy_in_request = false;

  void Attach(TForm1Model& model, UserHook& hook) {
    model.OnMemoChange = [this](TForm1Model* sender) { memos.push_back(sender->MemoText()); };
    model.OnBusyChange = [this](TForm1Model* sender) {
      captions.push_back(sender->ButtonCaption());
    };
    model.OnCancelMark = [&hook](TForm1Model*, bool cancel) { hook.Cancel = cancel; };
    model.OnRequest = [this](TForm1Model* sender, const std::function<void()>& request) {
      ++requests;
      busy_in_request = sender->Busy();
      request();
    };
    model.OnErrorBox = [this](TForm1Model*, const TErrorBoxContent& box) { boxes.push_back(box); };
    model.OnClose = [this](TForm1Model*) { ++closes; };
    hook.OnCancel = [&model] { model.CloseTransport(); };
  }
};

class Form1ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TSettings settings = ShippedSettings();
    settings.Url = kUrl;
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = std::to_string(server_.Port());
    Make(settings);
  }

  void Make(const TSettings& settings) {
    window_ = Window{};
    model_ = std::make_unique<TForm1Model>(settings);
    window_.Attach(*model_, hook_);
  }

  void Click(int item) {
    model_->SetItemIndex(item);
    model_->ButtonClicked();
  }

  // Runs action once, from the hook, as soon as the server has the whole request head.
  void OnceTheRequestIsIn(std::function<void()> action) {
    hook_.Meanwhile = [this, action, done = false]() mutable {
      if (done || server_.Received(0).find("\r\n\r\n") == std::string::npos) return;
      done = true;
      action();
    };
  }

  // The proxy the model talks to, as a failure's step names it.
  std::string ProxyPeer() const {
    return model_->FieldText(ffProxyServer) + ":" + model_->FieldText(ffProxyPort);
  }

  THTTP& Client() { return *model_->ProxyTest().Conexao; }
  TSSLIOHandlerSocket* Tls() { return model_->ProxyTest().SSLIOHandlerSocket1; }

  ScriptedServer server_;
  UserHook hook_;
  Window window_;
  std::unique_ptr<TForm1Model> model_;
};

TEST_F(Form1ModelTest, GetItemSendsTheGetWithTheQuery) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("licenca ok")).Close();
  Click(0);
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(server_.Received(0),
            "GET http://127.0.0.1:80/services/ws_vek/licenca_vek.php?autenticacao=" + kToken +
                "&cod_empresa=TAVORIN HTTP/1.1\r\n"
                "Content-Type: text/html\r\n"
                "Host: 127.0.0.1\r\n"
                "Accept: text/html, */*\r\n" +
                kUserAgent + "Proxy-Authorization: Basic dmVrOnF6eA==\r\n\r\n");
  EXPECT_EQ(model_->MemoText(), "licenca ok");
  // Cleared at the click, then the reply.
  EXPECT_EQ(window_.memos, (std::vector<std::string>{"", "licenca ok"}));
}

TEST_F(Form1ModelTest, PostItemSendsTheFormPost) {
  ASSERT_EQ(kBody.size(), 137u);
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .ExpectBytes(137)
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nposted")
      .Close();
  Click(1);
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(server_.Received(0),
            "POST http://127.0.0.1:80/services/ws_vek/licenca_vek.php HTTP/1.0\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 137\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: text/html, */*\r\n" +
                kUserAgent + "Proxy-Authorization: Basic dmVrOnF6eA==\r\n\r\n" + kBody);
  EXPECT_EQ(model_->MemoText(), "posted");
}

TEST_F(Form1ModelTest, QueryJoinsAnExistingQueryWithAmpersand) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kOk).Close();
  model_->SetFieldText(ffUrl, "http://127.0.0.1/x.php?lang=pt");
  Click(0);
  EXPECT_TRUE(server_.Received(0).starts_with(
      "GET http://127.0.0.1:80/x.php?lang=pt&autenticacao=" + kToken +
      "&cod_empresa=TAVORIN HTTP/1.1\r\n"));
}

TEST_F(Form1ModelTest, MemoShowsTheBodyAsText) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string shown;
  } cases[] = {
      {"lines", "", "linha 1\nlinha 2", "linha 1\nlinha 2"},
      {"empty body empties it", "", "", ""},
      {"utf-8", "", "a\xC3\xA7\xC3\xA3o", "ação"},
      {"windows-1252", "", "a\xE7\xE3o \x80", "ação €"},
      {"declared KOI8-R", "text/plain; charset=KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"declared ISO-8859-15", "text/plain; charset=ISO-8859-15", "\xA4", "€"},
      {"declared UTF-8, sent Latin-1", "text/plain; charset=utf-8", "a\xE7o", "a\uFFFDo"},
  };
  size_t connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = Reply(c.body);
    if (!c.content_type.empty())
      reply.insert(reply.find("\r\n") + 2, "Content-Type: " + c.content_type + "\r\n");
    server_.OnConnection(connection++).ExpectUntil("\r\n\r\n").Send(reply).Close();
    Click(0);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(model_->MemoText(), c.shown);
  }
}

TEST_F(Form1ModelTest, ErrorRepliesShowTheirStatusLineWithAFullStop) {
  struct Case {
    const char* name;
    std::string reply;
    std::string message;  // the step and peer follow
  } cases[] = {
      {"404 from the origin",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
       "HTTP/1.1 404 Not Found. (reply from "},
      {"407 from the proxy",
       "HTTP/1.1 407 Proxy Authentication Required\r\n"
       "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 9\r\n"
       "Connection: close\r\n\r\nnot found",
       "The proxy refused the credentials of user \"vek\" (Basic). (proxy authentication with "},
      {"a status line that has its full stop",
       "HTTP/1.1 500 Broken.\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
       "HTTP/1.1 500 Broken. (reply from "},
  };
  size_t connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.boxes.clear();
    server_.OnConnection(connection++).ExpectUntil("\r\n\r\n").Send(c.reply).Close();
    Click(0);
    ASSERT_EQ(window_.boxes.size(), 1u);
    const TErrorBoxContent& box = window_.boxes[0];
    // The text names the step that failed and its peer, the proxy; the step comes as data too.
    EXPECT_EQ(box.Text, c.message + ProxyPeer() + ")");
    ASSERT_TRUE(box.Step.has_value());
    EXPECT_EQ(box.Step->Peer, ProxyPeer());
    // The details: the status line, the header lines and the body.
    const std::string status_line = c.reply.substr(0, c.reply.find("\r\n"));
    EXPECT_NE(box.Details.find(status_line + "\n"), std::string::npos) << box.Details;
    EXPECT_NE(box.Details.find("Content-Length: 9\n"), std::string::npos);
    EXPECT_TRUE(box.Details.ends_with("\n\nnot found"));
    // The memo was cleared when the click started; the model is ready for the next one.
    EXPECT_EQ(model_->MemoText(), "");
    EXPECT_FALSE(model_->Busy());
  }
}

// The error page in the details is read as the memo reads a body: by the charset its
// Content-Type declares, also when the proxy refuses a CONNECT; else by the guess.
TEST_F(Form1ModelTest, ErrorPageInTheDetailsIsReadByItsDeclaredCharset) {
  const std::string koi8 = "\xE4\xCF\xD3\xD4\xD5\xD0\x20\xDA\xC1\xD0\xD2\xC5\xDD\xA3\xCE";
  const std::string russian = "Доступ запрещён";
  struct Case {
    const char* name;
    std::string url;
    std::string content_type;
    std::string body;
    std::string shown;
  } cases[] = {
      {"KOI8-R", kUrl, "text/html; charset=KOI8-R", koi8, russian},
      {"KOI8-R, refused CONNECT", "https://127.0.0.1/services/ws_vek/licenca_vek.php",
       "text/html; charset=\"koi8-r\"", koi8, russian},
      {"ISO-8859-1 bytes that are UTF-8 too", kUrl, "text/html; charset=ISO-8859-1",
       "a\xC3\xA7\xC3\xA3o", "aÃ§Ã£o"},
      {"none declared, UTF-8", kUrl, "text/html", "a\xC3\xA7\xC3\xA3o", "ação"},
      {"unknown charset, Windows-1252", kUrl, "text/html; charset=x-no-such", "a\xE7\xE3o \x80",
       "ação €"},
  };
  size_t connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.boxes.clear();
    server_.OnConnection(connection++)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 403 Forbidden\r\nContent-Type: " + c.content_type + "\r\nContent-Length: " +
              std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body)
        .Close();
    model_->SetFieldText(ffUrl, c.url);
    Click(0);
    ASSERT_EQ(window_.boxes.size(), 1u);
    const std::string& details = window_.boxes[0].Details;
    EXPECT_TRUE(details.starts_with("HTTP/1.1 403 Forbidden\n")) << details;
    EXPECT_TRUE(details.ends_with("\n\n" + c.shown)) << details;
  }
}

// A server that echoes the query and the proxy credentials in its status line, a header and
// its error page: the box shows none of them.
TEST_F(Form1ModelTest, ErrorBoxMasksTheSecretsAServerEchoes) {
  model_->SetFieldText(ffProxyUser, "user");
  model_->SetFieldText(ffProxyPassword, "pw&secret");
  const std::string reply =
      "HTTP/1.1 403 Denied for " + kToken + "\r\nLocation: /?autenticacao=" + kToken +
      "\r\nConnection: close\r\n\r\n<p>pw&amp;secret / " + kToken + " / dXNlcjpwdyZzZWNyZXQ=</p>";
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(reply).Close();
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].Text,
            "HTTP/1.1 403 Denied for ****. (reply from " + ProxyPeer() + ")");
  const std::string& details = window_.boxes[0].Details;
  EXPECT_NE(details.find("Location: /?autenticacao=****\n"), std::string::npos) << details;
  EXPECT_TRUE(details.ends_with("<p>**** / **** / ****</p>")) << details;
  EXPECT_EQ(details.find(kToken), std::string::npos);
}

// A body cut short is an error box, not the partial body in the memo as a success.
TEST_F(Form1ModelTest, BodyCutShortShowsAnErrorNotThePartialBody) {
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello")
      .Close();
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].Text,
            "The reply body ended after 5 of 10 bytes. (reply body from " + ProxyPeer() + ")");
  EXPECT_NE(model_->MemoText(), "hello");
}

TEST_F(Form1ModelTest, RefusedConnectShowsTheSocketError) {
  const test::RefusingPort refusing;
  model_->SetFieldText(ffProxyPort, std::to_string(refusing.Port()));
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].Text,
            "Socket Error # 10061\r\nConnection refused. (TCP connect to " + ProxyPeer() + ")");
  EXPECT_TRUE(window_.boxes[0].Details.empty());
  EXPECT_EQ(ErrorBoxCopyText(window_.boxes[0]), window_.boxes[0].Text);

  // In Portuguese: the number and the peer kept, the step translated too.
  {
    const TLanguageScope portuguese(lgPortuguese);
    Click(0);
  }
  ASSERT_EQ(window_.boxes.size(), 2u);
  EXPECT_EQ(window_.boxes[1].Text,
            "Erro de socket nº 10061\r\nConexão recusada. (conexão TCP com " + ProxyPeer() + ")");
}

// The status line follows the click: the step that waits with its limit while busy, then the
// reply's status, time, size, route and the login the proxy got; a failure names its step, a
// cancel says so. In Portuguese, as a Brazilian user reads it (the originals: status_line_test).
TEST_F(Form1ModelTest, StatusLineFollowsTheClickAndTellsHowItEnded) {
  const TLanguageScope portuguese(lgPortuguese);
  std::vector<std::string> statuses;
  model_->OnStatusChange = [&statuses](TForm1Model* sender) {
    statuses.push_back(sender->StatusText());
  };
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Pause(300).Send(Reply("licenca ok")).Close();
  std::string waiting;
  OnceTheRequestIsIn([&] {
    model_->TimePassed();
    waiting = model_->StatusText();
  });
  Click(0);
  EXPECT_EQ(statuses.front(), "Iniciando o teste\xE2\x80\xA6");
  EXPECT_EQ(waiting, "Aguardando a resposta de " + ProxyPeer() + "\xE2\x80\xA6 0 s de 30 s");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "Conectando a " + ProxyPeer() + "\xE2\x80\xA6 0 s de 20 s"),
            statuses.end());
  const std::string& done = model_->StatusText();
  EXPECT_TRUE(done.starts_with("200 OK \xC2\xB7 ")) << done;
  EXPECT_TRUE(done.ends_with(" ms \xC2\xB7 10 bytes \xC2\xB7 via " + ProxyPeer() + " (Basic)"))
      << done;
  EXPECT_EQ(statuses.back(), done);
  // Between requests the time does not move.
  const size_t told = statuses.size();
  model_->TimePassed();
  EXPECT_EQ(statuses.size(), told);

  const test::RefusingPort refusing;
  model_->SetFieldText(ffProxyPort, std::to_string(refusing.Port()));
  Click(0);
  EXPECT_TRUE(model_->StatusText().starts_with("Falhou ap\xC3\xB3s ")) << model_->StatusText();
  EXPECT_TRUE(model_->StatusText().ends_with(": Conectando a " + ProxyPeer()))
      << model_->StatusText();

  model_->SetFieldText(ffProxyPort, std::to_string(server_.Port()));
  server_.OnConnection(1).ExpectUntil("\r\n\r\n").StayOpen();
  hook_.Meanwhile = [this, done = false]() mutable {
    if (done || server_.Received(1).find("\r\n\r\n") == std::string::npos) return;
    done = true;
    model_->Cancel();
  };
  Click(0);
  EXPECT_TRUE(model_->StatusText().starts_with("Cancelado ap\xC3\xB3s ")) << model_->StatusText();
}

TEST_F(Form1ModelTest, PortTextAbcSendsNothingAndKeepsTheServer) {
  model_->SetFieldText(ffProxyServer, "127.0.0.3");
  model_->SetFieldText(ffProxyPort, "abc");
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].Text, "'abc' is not a valid integer value.");
  EXPECT_EQ(Client().ProxyParams().ProxyServer(), "127.0.0.3");
  EXPECT_EQ(Client().ProxyParams().ProxyPort(), 0);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
  EXPECT_EQ(model_->MemoText(), "");
}

TEST_F(Form1ModelTest, AFailureNeverLeavesAnEarlierAnswerInTheMemo) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("Licenca valida")).Close();
  Click(0);
  EXPECT_EQ(model_->MemoText(), "Licenca valida");
  const test::RefusingPort refusing;
  model_->SetFieldText(ffProxyPort, std::to_string(refusing.Port()));
  Click(0);
  EXPECT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(model_->MemoText(), "");
}

TEST_F(Form1ModelTest, HttpsAttachesTheTlsHandlerAndFollowsRedirects) {
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
      .Close();
  model_->SetFieldText(ffUrl, "https://127.0.0.1/services/ws_vek/licenca_vek.php");
  Click(0);
  EXPECT_EQ(Client().IOHandler(), Tls());
  EXPECT_TRUE(Client().HandleRedirects);
  EXPECT_TRUE(server_.Received(0).starts_with("CONNECT 127.0.0.1:443 HTTP/1.1\r\n"));
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_EQ(window_.boxes[0].Text,
            "HTTP/1.1 502 Bad Gateway. (CONNECT 127.0.0.1:443 via " + ProxyPeer() + ")");
}

TEST_F(Form1ModelTest, CapitalHttpsDoesNotAttachTheTlsHandler) {
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
      .Close();
  model_->SetFieldText(ffUrl, "HTTPS://127.0.0.1/services/ws_vek/licenca_vek.php");
  Click(0);
  EXPECT_NE(Client().IOHandler(), Tls());
  EXPECT_FALSE(Client().HandleRedirects);
  EXPECT_EQ(window_.boxes.size(), 1u);
}

TEST_F(Form1ModelTest, HttpsInAPlainUrlAttachesTlsButStaysPlain) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("plain")).Close();
  model_->SetFieldText(ffUrl, "http://127.0.0.1/https/x.php");
  Click(0);
  EXPECT_EQ(Client().IOHandler(), Tls());
  EXPECT_TRUE(Client().HandleRedirects);
  EXPECT_TRUE(server_.Received(0).starts_with("GET http://127.0.0.1:80/https/x.php?"));
  EXPECT_EQ(model_->MemoText(), "plain");
}

TEST_F(Form1ModelTest, GetAfterPostCarriesTheFormContentType) {
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .ExpectBytes(137)
      .Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Close();
  server_.OnConnection(1).ExpectUntil("\r\n\r\n").Send(kOk).Close();
  Click(1);
  Click(0);
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_TRUE(server_.Received(1).starts_with("GET "));
  EXPECT_NE(server_.Received(1).find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
}

TEST_F(Form1ModelTest, CorrectedPasswordIsSentAtTheNextClick) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kChallenge).Close();
  server_.OnConnection(1).ExpectUntil("\r\n\r\n").Send(kOk).Close();
  Click(0);
  EXPECT_EQ(window_.boxes.size(), 1u);
  model_->SetFieldText(ffProxyPassword, "right");
  Click(0);
  EXPECT_EQ(window_.boxes.size(), 1u);
  EXPECT_NE(server_.Received(1).find("\r\nProxy-Authorization: Basic dmVrOnJpZ2h0\r\n"),
            std::string::npos);
  EXPECT_EQ(model_->MemoText(), "ok");
}

TEST_F(Form1ModelTest, EmptyUserNameSendsNoCredentials) {
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kChallenge).Close();
  server_.OnConnection(1).ExpectUntil("\r\n\r\n").Send(kChallenge).Close();
  model_->SetFieldText(ffProxyUser, "");
  Click(0);
  Click(0);
  EXPECT_EQ(window_.boxes.size(), 2u);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(server_.Received(i).find("Proxy-Authorization"), std::string::npos)
        << server_.Received(i);
}

// While the request waits: busy, the button cancels, the memo cleared, and only the button's
// mouse input and closing the window reach it. The request runs once, inside the window's
// filter, and everything passes again after it.
TEST_F(Form1ModelTest, BusyDuringARequestLetsOnlyTheButtonAndClosingThrough) {
  std::promise<void> judged;
  std::future<void> judged_seen = judged.get_future();
  server_.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .HandOff([&judged_seen](int) {
        // The reply waits until the input has been judged while the request ran.
        judged_seen.wait_for(std::chrono::milliseconds(test::kWaitTimeoutMs));
      })
      .Send(Reply("done"))
      .Close();
  const TFormInput inputs[] = {fiButtonMouse, fiOtherMouse, fiOtherKey, fiWindowClose,
                               fiOtherInput};
  std::vector<bool> passed;
  bool busy = false;
  std::string memo = "not seen";
  OnceTheRequestIsIn([&] {
    busy = model_->Busy() && model_->ButtonCaption() == std::string("Cancelar");
    memo = model_->MemoText();
    for (TFormInput input : inputs)
      passed.push_back(model_->PassesWhileBusy(input));
    judged.set_value();
  });
  EXPECT_EQ(model_->ButtonCaption(), std::string("Teste"));
  Click(0);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(window_.busy_in_request);
  EXPECT_EQ(memo, "");
  EXPECT_EQ(passed, (std::vector<bool>{true, false, false, true, false}));
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(model_->MemoText(), "done");
  EXPECT_EQ(window_.requests, 1);
  EXPECT_EQ(window_.captions, (std::vector<std::string>{"Cancelar", "Teste"}));
  EXPECT_FALSE(model_->Busy());
  for (TFormInput input : inputs)
    EXPECT_TRUE(model_->PassesWhileBusy(input));
  // Escape between requests cancels nothing.
  EXPECT_TRUE(model_->PassesWhileBusy(fiEscapeKey));
  EXPECT_FALSE(hook_.Cancel);
}

// A proxy that takes the request and stays silent: the button or Escape ends the click, with
// the connection closed and "cancelled" in the memo, never an error box.
TEST_F(Form1ModelTest, CancelDuringASilentProxyEndsTheClick) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancelar");
    ScriptedServer server;
    TSettings settings = ShippedSettings();
    settings.Url = kUrl;
    settings.ProxyServer = "127.0.0.1";
    settings.ProxyPort = std::to_string(server.Port());
    Make(settings);
    server.OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
    server.OnConnection(1).ExpectUntil("\r\n\r\n").Send(Reply("again")).Close();
    bool escape_passed = true;
    hook_.Meanwhile = [&, done = false]() mutable {
      if (done || server.Received(0).find("\r\n\r\n") == std::string::npos) return;
      done = true;
      if (escape) {
        escape_passed = model_->PassesWhileBusy(fiEscapeKey);
      } else {
        model_->ButtonClicked();  // "Cancelar"
      }
    };
    Click(0);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(model_->MemoText(), "cancelled");
    EXPECT_TRUE(server.WaitClientClosed(0, 1000));
    EXPECT_FALSE(model_->Busy());
    EXPECT_EQ(model_->ButtonCaption(), std::string("Teste"));
    EXPECT_EQ(window_.requests, 1);
    if (escape) {
      EXPECT_FALSE(escape_passed);
    }
    // The mark is cleared: the next click runs as usual.
    EXPECT_FALSE(hook_.Cancel);
    hook_.Meanwhile = nullptr;
    Click(0);
    EXPECT_TRUE(window_.boxes.empty());
    EXPECT_EQ(model_->MemoText(), "again");
  }
}

// Closing the window while a silent proxy holds the request cancels it; the window closes once
// the click has ended, with no error box. Between requests it closes at once.
TEST_F(Form1ModelTest, ClosingDuringARequestCancelsAndThenCloses) {
  EXPECT_TRUE(model_->CloseAsked());
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").StayOpen();
  bool may_close = true;
  int closes_meanwhile = -1;
  OnceTheRequestIsIn([&] {
    may_close = model_->CloseAsked();
    closes_meanwhile = window_.closes;
  });
  Click(0);
  EXPECT_FALSE(may_close);
  EXPECT_EQ(closes_meanwhile, 0);
  EXPECT_EQ(window_.closes, 1);
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_TRUE(server_.WaitClientClosed(0, 1000));
  EXPECT_TRUE(model_->CloseAsked());
}

// A box that cannot be shown is said on stderr; nothing leaves the click, and the model is ready
// for the next one.
TEST_F(Form1ModelTest, AnErrorBoxThatFailsLeavesTheModelUsable) {
  const test::RefusingPort refusing;
  model_->SetFieldText(ffProxyPort, std::to_string(refusing.Port()));
  model_->OnErrorBox = [](TForm1Model*, const TErrorBoxContent&) {
    throw std::runtime_error("no box");
  };
  EXPECT_NO_THROW(Click(0));
  EXPECT_FALSE(model_->Busy());
  EXPECT_EQ(model_->ButtonCaption(), std::string("Teste"));
}

TEST_F(Form1ModelTest, ShippedTimeOutsReachTheClient) {
  EXPECT_EQ(Client().ReadTimeout, 30000);
  EXPECT_EQ(Client().ConnectTimeout, 20000);
  TSettings settings = ShippedSettings();
  settings.ConnectTimeout = 0;
  settings.ReadTimeout = 0;
  TForm1Model unlimited(settings);
  EXPECT_EQ(unlimited.ProxyTest().Conexao->ReadTimeout, 0);
  EXPECT_EQ(unlimited.ProxyTest().Conexao->ConnectTimeout, NoTimeLimit);
}

TEST(Form1Model, ComponentsCarryTheirDesignTimeValues) {
  TForm1Model model(ShippedSettings());
  THTTP& http = *model.ProxyTest().Conexao;
  EXPECT_EQ(http.MaxLineAction, maException);
  // The shipped settings' finite time-outs, where the design waited without limit.
  EXPECT_EQ(http.ReadTimeout, 30000);
  EXPECT_EQ(http.ConnectTimeout, 20000);
  EXPECT_TRUE(http.AllowCookies);
  EXPECT_FALSE(http.ProxyParams().BasicAuthentication);
  EXPECT_EQ(http.ProxyParams().ProxyPort(), 0);
  EXPECT_EQ(http.Request().ContentLength(), -1);
  EXPECT_EQ(http.Request().ContentRangeStart, 0u);
  EXPECT_EQ(http.Request().ContentRangeEnd, 0u);
  EXPECT_EQ(http.Request().ContentType, "text/html");
  EXPECT_EQ(http.Request().Accept, "text/html, */*");
  EXPECT_FALSE(http.Request().BasicAuthentication);
  EXPECT_EQ(http.Request().UserAgent, "Mozilla/3.0 (compatible; HTTP Client Library)");
  EXPECT_TRUE(http.HTTPOptions == THTTPOptions{hoForceEncodeParams});
  EXPECT_EQ(http.ProtocolVersion, pv1_1);
  EXPECT_EQ(http.AuthRetries, 3);
  EXPECT_EQ(http.RedirectMaximum, 15);
  EXPECT_FALSE(http.HandleRedirects);
  EXPECT_EQ(http.CookieManager(), nullptr);
  EXPECT_EQ(http.IOHandler(), nullptr);

  TSSLOptions& tls = *model.ProxyTest().SSLIOHandlerSocket1->SSLOptions();
  EXPECT_EQ(tls.Method, sslvSSLv3);
  EXPECT_EQ(tls.Mode, sslmUnassigned);
  EXPECT_TRUE(tls.VerifyMode == TSSLVerifyModeSet{});
  EXPECT_EQ(tls.VerifyDepth, 0);
  EXPECT_TRUE(tls.RootCertFile.empty() && tls.CertFile.empty() && tls.KeyFile.empty());
  EXPECT_TRUE(tls.VerifyDirs.empty() && tls.CipherList.empty());
}

TEST(Form1Model, SettingsGiveTheInitialTexts) {
  TSettings settings = ShippedSettings();
  settings.Url = "http://127.0.0.1:8080/x";
  settings.ProxyServer = "127.0.0.2";
  settings.ProxyPort = "8081";
  settings.ProxyUser = "someone";
  settings.DefaultProxyPassword = "secret";
  settings.ReadTimeout = 1500;
  TForm1Model model(settings);
  EXPECT_EQ(model.FieldText(ffUrl), "http://127.0.0.1:8080/x");
  EXPECT_EQ(model.FieldText(ffProxyServer), "127.0.0.2");
  EXPECT_EQ(model.FieldText(ffProxyPort), "8081");
  EXPECT_EQ(model.FieldText(ffProxyUser), "someone");
  EXPECT_EQ(model.FieldText(ffProxyPassword), "secret");
  EXPECT_EQ(model.Fields().ItemIndex, 0);
  EXPECT_EQ(model.MemoText(), "Memo1");
  EXPECT_EQ(model.ButtonCaption(), std::string("Teste"));
  EXPECT_FALSE(model.Busy());
  EXPECT_EQ(model.ProxySource(), "");
  EXPECT_EQ(model.ProxyTest().Conexao->ReadTimeout, 1500);

  // The shipped texts: a dotted private address, the service's path, the user and password.
  TForm1Model shipped(ShippedSettings());
  EXPECT_EQ(shipped.FieldText(ffUrl), kDefaultServiceUrl);
  EXPECT_EQ(shipped.FieldText(ffProxyServer), kDefaultProxyServer);
  EXPECT_EQ(shipped.FieldText(ffProxyPort), "3128");
  EXPECT_EQ(shipped.FieldText(ffProxyUser), "vek");
  EXPECT_EQ(shipped.FieldText(ffProxyPassword), "qzx");
}

TEST(Form1Model, AutoProxyFillsTheFieldsAndSaysWhereFrom) {
  test::TempDir home("proxytest-form-auto");
  test::ScopedEnvironment environment;
  environment.ClearProxySettings(home.Path());
  environment.Set("http_proxy", "http://127.0.0.3:3129");
  TSettings settings = ShippedSettings();
  settings.Url = "http://127.0.0.1:8080/x";
  settings.ProxyServer = "auto";
  TForm1Model model(settings);
  EXPECT_EQ(model.FieldText(ffProxyServer), "127.0.0.3");
  EXPECT_EQ(model.FieldText(ffProxyPort), "3129");
  EXPECT_NE(model.ProxySource().find("environment variable http_proxy"), std::string::npos)
      << model.ProxySource();
}

// `auto` that finds no HTTP proxy says so in the status line and leaves Porta empty, not "0";
// the click then goes without a proxy.
TEST(Form1Model, AutoProxyThatFindsNoneSaysSoAndLeavesPortaEmpty) {
  test::TempDir home("proxytest-form-auto-none");
  test::ScopedEnvironment environment;
  environment.ClearProxySettings(home.Path());
  ScriptedServer service;
  service.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("direct")).Close();
  TSettings settings = ShippedSettings();
  settings.Url = "http://127.0.0.1:" + std::to_string(service.Port()) + "/x";
  settings.ProxyServer = "auto";
  TForm1Model model(settings);
  EXPECT_EQ(model.FieldText(ffProxyServer), "");
  EXPECT_EQ(model.FieldText(ffProxyPort), "");
  EXPECT_EQ(model.StatusText(), "No HTTP proxy found (auto): " + model.ProxySource());
  std::vector<TErrorBoxContent> boxes;
  model.OnErrorBox = [&boxes](TForm1Model*, const TErrorBoxContent& box) { boxes.push_back(box); };
  model.ButtonClicked();
  EXPECT_TRUE(boxes.empty()) << boxes.front().Text;
  EXPECT_EQ(model.MemoText(), "direct");
  EXPECT_TRUE(model.StatusText().ends_with(" \xC2\xB7 6 bytes \xC2\xB7 direct"))
      << model.StatusText();
}

// A service whose chain ends in a CA nobody here trusts: the box says what to do, offers its
// chain and that CA. Nothing is written without the confirmation, which shows the CA's SHA-256
// fingerprint; on its yes the CA joins the user's own CA file beside the certificates of the
// CaFile in use (left as it was), the user's settings name that file, and the next click passes.
TEST(Form1Model, TrustingTheOfferedCaNeedsTheConfirmationAndKeepsEveryOtherCertificate) {
  test::TestCa ca;
  test::TestCa other("proxytest other CA");
  const test::TempDir dir("proxytest-trust");
  const std::string chain =
      dir.Write("chain.pem", test::ReadFile(ca.ServerCert()) + test::ReadFile(ca.CaCert()));
  test::NginxServer nginx;
  nginx.AddBody("/x", "trusted now");
  nginx.EnableTls(chain, ca.ServerKey());
  nginx.Start();
  const std::string earlier = dir.Write("earlier.pem", test::ReadFile(other.CaCert()));
  TSettings settings = ShippedSettings();
  settings.Url = "https://localhost:" + std::to_string(nginx.TlsPort()) + "/x";
  settings.ProxyServer = "";
  settings.ProxyPort = "";
  settings.CaFile = earlier;
  const std::string user_settings = dir.File("config/proxytest/settings.ini");
  const std::string own = dir.File("config/proxytest/trusted-ca.pem");
  TForm1Model model(settings);
  std::vector<TErrorBoxContent> boxes;
  model.OnErrorBox = [&boxes](TForm1Model*, const TErrorBoxContent& box) { boxes.push_back(box); };
  model.ButtonClicked();
  ASSERT_EQ(boxes.size(), 1u);
  const TErrorBoxContent box = boxes[0];
  EXPECT_EQ(box.Fix, CertificateFix(true, ftWindow));
  ASSERT_TRUE(box.OfferedCa.has_value()) << box.Text;
  EXPECT_NE(box.OfferedCa->Subject.find("proxytest test CA"), std::string::npos);
  ASSERT_FALSE(box.OfferedCa->Sha256Fingerprint.empty());

  // "Salvar cadeia…": the chain as presented, both certificates.
  ASSERT_TRUE(TForm1Model::SaveChain(box, dir.File("saved.pem")));
  EXPECT_EQ(test::ReadFile(dir.File("saved.pem")), box.ChainPem);
  EXPECT_EQ(ReadCertificateFile(dir.File("saved.pem")).size(), 2u);

  std::string asked;
  TForm1Model::TTrustOutcome outcome = model.TrustOfferedCa(
      box,
      [&asked](const std::string& question) {
        asked = question;
        return false;
      },
      user_settings);
  EXPECT_FALSE(outcome.Written);
  EXPECT_NE(asked.find("SHA-256: " + box.OfferedCa->Sha256Fingerprint), std::string::npos) << asked;
  EXPECT_FALSE(std::filesystem::exists(user_settings));
  EXPECT_FALSE(std::filesystem::exists(own));

  const auto yes = [](const std::string&) { return true; };
  outcome = model.TrustOfferedCa(box, yes, user_settings);
  ASSERT_TRUE(outcome.Written) << outcome.Message;
  EXPECT_EQ(test::ReadFile(earlier), test::ReadFile(other.CaCert()));
  std::vector<std::string> subjects;
  for (const TCertificateInfo& kept : ReadCertificateFile(own))
    subjects.push_back(kept.Subject);
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_NE(subjects[0].find("proxytest other CA"), std::string::npos);
  EXPECT_EQ(subjects[1], box.OfferedCa->Subject);
  const TSettings written =
      LoadSettingsFiles({PROXYTEST_SOURCE_DIR "/app/settings.ini", user_settings});
  EXPECT_TRUE(SamePath(written.CaFile, own)) << written.CaFile << " is not " << own;
  EXPECT_EQ(written.AccessToken, settings.AccessToken);
  // Once is enough: asked again, the file keeps one copy.
  ASSERT_TRUE(model.TrustOfferedCa(box, yes, user_settings).Written);
  EXPECT_EQ(ReadCertificateFile(own).size(), 2u);

  model.ButtonClicked();
  EXPECT_EQ(boxes.size(), 1u) << boxes.back().Text;
  EXPECT_EQ(model.MemoText(), "trusted now");
  EXPECT_TRUE(SamePath(model.DiagnosisRequest().CaFile, own))
      << model.DiagnosisRequest().CaFile << " is not " << own;
}

// Every box says what to do in the window's terms, from the step the click failed in.
TEST_F(Form1ModelTest, ErrorBoxSaysWhatToDoInTheWindowsTerms) {
  const test::RefusingPort refusing;
  model_->SetFieldText(ffProxyPort, std::to_string(refusing.Port()));
  Click(0);
  model_->SetFieldText(ffProxyPort, "abc");
  Click(0);
  model_->SetFieldText(ffProxyPort, std::to_string(server_.Port()));
  server_.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kChallenge).Close();
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 3u);
  EXPECT_EQ(window_.boxes[0].Fix, ConnectFix(WSAECONNREFUSED, ftWindow));
  EXPECT_EQ(window_.boxes[0].Fix, "Check Porta, and that the proxy service is running");
  {
    const TLanguageScope portuguese(lgPortuguese);
    EXPECT_EQ(ConnectFix(WSAECONNREFUSED, ftWindow),
              "Confira a Porta e se o servi\xC3\xA7o do proxy est\xC3\xA1 no ar");
    EXPECT_EQ(CredentialsFix(true, ftWindow), "Confira Usu\xC3\xA1rio e Senha");
    // The command line's words stay the diagnosis's.
    EXPECT_EQ(CredentialsFix(true, ftCommandLine), "check the user name and the password");
  }
  EXPECT_EQ(window_.boxes[1].Fix, PortFix(ftWindow));
  EXPECT_EQ(window_.boxes[2].Fix, CredentialsFix(true, ftWindow));
  for (const TErrorBoxContent& box : window_.boxes) {
    EXPECT_TRUE(box.ChainPem.empty());
    EXPECT_FALSE(box.OfferedCa.has_value());
  }
}

// The report view is asked for the fields as typed, with the click's roots and a time limit
// that always ends.
TEST(Form1Model, DiagnosisRequestIsOfTheTypedFields) {
  TSettings settings = ShippedSettings();
  settings.CaFile = "/etc/proxytest/ca.pem";
  settings.ReadTimeout = 0;
  TForm1Model model(settings);
  model.SetFieldText(ffProxyServer, "127.0.0.9");
  model.SetFieldText(ffProxyPassword, "typed");
  model.SetItemIndex(1);
  TFormDiagnosisRequest request = model.DiagnosisRequest();
  EXPECT_EQ(request.Fields.ProxyServer, "127.0.0.9");
  EXPECT_EQ(request.Fields.ProxyPassword, "typed");
  EXPECT_EQ(request.Fields.ItemIndex, 1);
  EXPECT_EQ(request.ProxySource, "the window's fields");
  EXPECT_EQ(request.CaFile, "/etc/proxytest/ca.pem");
  EXPECT_EQ(request.Settings.AccessToken, settings.AccessToken);
  EXPECT_EQ(request.TimeoutMs, TForm1Model::kDiagnosisTimeoutMs);

  settings.ReadTimeout = 1500;
  EXPECT_EQ(TForm1Model(settings).DiagnosisRequest().TimeoutMs, 1500);
}

TEST(Form1Model, CopyTextIsTheTextThenTheDetails) {
  const TErrorBoxContent content{
      "HTTP/1.1 404 Not Found.", "HTTP/1.1 404 Not Found\nContent-Length: 9\n\nnot found", {}};
  EXPECT_EQ(ErrorBoxCopyText(content),
            "HTTP/1.1 404 Not Found.\n\nHTTP/1.1 404 Not Found\nContent-Length: 9\n\nnot found");
}

// squid re-signing the origin with its own CA, as an inspecting corporate proxy does: through
// a plain proxy nothing tells its CA from the service's own, so the refusal names both and the
// error box holds the chain; once CaFile trusts that CA the reply comes, and the memo still
// says who issued the certificate.
TEST_F(Form1ModelTest, InspectingProxyIsNamedWhetherItsCaIsTrustedOrNot) {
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
  TSettings settings = ShippedSettings();
  settings.Url = "https://localhost:" + std::to_string(nginx.TlsPort()) + path;
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = std::to_string(squid.Port());
  settings.ReadTimeout = 10000;
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.Port());

  Make(settings);
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  const TErrorBoxContent& box = window_.boxes[0];
  EXPECT_TRUE(box.Text.starts_with("Error connecting with SSL. Certificate refused: ")) << box.Text;
  EXPECT_NE(box.Text.find("The certificate for localhost was issued by \"CN=proxytest "
                          "inspecting CA\", which is not trusted: the service's own CA, or a "
                          "proxy that inspects TLS (the connection runs through the proxy at " +
                          proxy + ")."),
            std::string::npos)
      << box.Text;
  EXPECT_NE(box.Details.find("certificate 0 (server):\n  subject: CN=localhost\n"
                             "  issuer: CN=proxytest inspecting CA\n"),
            std::string::npos)
      << box.Details;
  EXPECT_EQ(model_->MemoText(), "");

  settings.CaFile = inspecting_ca.CaCert();
  Make(settings);
  EXPECT_EQ(Tls()->SSLOptions()->RootCertFile, settings.CaFile);
  Click(0);
  EXPECT_TRUE(window_.boxes.empty()) << (window_.boxes.empty() ? "" : window_.boxes[0].Text);
  EXPECT_EQ(model_->MemoText(),
            "[The certificate for localhost was issued by \"CN=proxytest inspecting CA\", "
            "trusted only through the added CA file " +
                settings.CaFile +
                ": the service's own CA, or a proxy that inspects TLS (the connection runs "
                "through the proxy at " +
                proxy + ").]\n\nlicenca ok");
}

// A certificate accepted by its common name only: when the click then fails (here a 404), the
// error box's details say that browsers refuse such a certificate.
TEST_F(Form1ModelTest, ErrorBoxDetailsSayBrowsersRefuseACertificateWithoutAlternativeNames) {
  test::TestCa ca;
  test::NginxServer nginx;
  nginx.EnableTls(ca.SanLessCert(), ca.ServerKey());
  nginx.Start();
  test::SquidServer squid;
  squid.Start();
  TSettings settings = ShippedSettings();
  settings.Url = "https://localhost:" + std::to_string(nginx.TlsPort()) + "/missing";
  settings.ProxyServer = "127.0.0.1";
  settings.ProxyPort = std::to_string(squid.Port());
  settings.CaFile = ca.CaCert();
  settings.ReadTimeout = 10000;
  Make(settings);
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  const TErrorBoxContent& box = window_.boxes[0];
  EXPECT_TRUE(box.Text.starts_with("HTTP/1.1 404 Not Found.")) << box.Text;
  EXPECT_TRUE(box.Details.starts_with(
      "The certificate for localhost has no subject alternative names: it is accepted by its "
      "common name, as OpenSSL does, but browsers refuse such a certificate (RFC 9525).\n"
      "HTTP/1.1 404 Not Found\n"))
      << box.Details;
}

// "https://host:port" in Servidor (here from the settings' ProxyServer) reaches the proxy over
// TLS, squid's https_port, whose CA CaFile trusts: plain http inside the proxy's TLS, https in
// a TLS session inside it. The port in the field wins over Porta's.
TEST_F(Form1ModelTest, HttpsProxyInServidorIsReachedOverTls) {
  const std::string path = "/services/ws_vek/licenca_vek.php";
  test::TestCa ca;
  test::NginxServer nginx;
  nginx.AddBody(path, "licenca ok");
  nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
  nginx.Start();
  test::SquidServer squid;
  squid.ListenTls(ca.ServerCert(), ca.ServerKey());
  squid.Start();
  TSettings settings = ShippedSettings();
  settings.Url = nginx.Url(path);
  settings.ProxyServer = "https://127.0.0.1:" + std::to_string(squid.Port());
  const test::RefusingPort refusing;  // must not be used: the address names its port
  settings.ProxyPort = std::to_string(refusing.Port());
  settings.CaFile = ca.CaCert();
  settings.ReadTimeout = 10000;
  Make(settings);
  EXPECT_EQ(model_->FieldText(ffProxyServer), settings.ProxyServer);

  for (const std::string& url : {nginx.Url(path), nginx.TlsUrl(path)}) {
    model_->SetFieldText(ffUrl, url);
    for (int item : {0, 1}) {
      SCOPED_TRACE(url + " item " + std::to_string(item));
      Click(item);
      ASSERT_TRUE(window_.boxes.empty()) << window_.boxes[0].Text;
      // (The origin's chain ends in CaFile's CA too, so an https reply comes with the note.)
      EXPECT_TRUE(model_->MemoText().ends_with("licenca ok")) << model_->MemoText();
      const TProxyConnectionInfo& proxy = Client().ProxyParams();
      EXPECT_EQ(proxy.ProxyServer(), "127.0.0.1");
      EXPECT_EQ(proxy.ProxyPort(), squid.Port());
      EXPECT_TRUE(proxy.ProxyOverTls);
      EXPECT_EQ(Client().IOHandler(), Tls());
      // squid listens only with TLS: an answer at all went inside the proxy's session. https
      // ran a handshake of its own with the origin, through the proxy.
      if (url.starts_with("https")) {
        const TTlsPeerReport& report = Tls()->PeerReport();
        EXPECT_EQ(report.Host, "localhost");
        EXPECT_EQ(report.TunnelProxy, "127.0.0.1:" + std::to_string(squid.Port()));
      }
    }
  }

  // Without the CA the proxy's certificate is refused, naming the proxy.
  settings.CaFile.clear();
  Make(settings);
  Click(0);
  ASSERT_EQ(window_.boxes.size(), 1u);
  EXPECT_NE(window_.boxes[0].Text.find(
                "TLS to the proxy 127.0.0.1:" + std::to_string(squid.Port()) + " failed."),
            std::string::npos)
      << window_.boxes[0].Text;
}

// The field's scheme and port come apart from the host; other text is the host as it was.
TEST(ProxyField, TextIsTakenApart) {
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
    SCOPED_TRACE(c.text);
    const TProxyFieldParts parts = SplitProxyField(c.text);
    EXPECT_EQ(parts.Host, c.host);
    ASSERT_EQ(parts.Port.has_value(), c.port != nullptr);
    if (c.port != nullptr) {
      EXPECT_EQ(*parts.Port, c.port);
    }
    EXPECT_EQ(parts.OverTls, c.over_tls);
  }
}

}  // namespace
}  // namespace proxytest
