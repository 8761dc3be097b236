// The report view's session: the heading, each check's line in order and the verdict last, on a
// thread of its own; the report as text, saved as text or JSON by the file's name.
#include "diagnosis/diagnosis_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/catalogue.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPassword = "session-secret-4";

TFormDiagnosisRequest AskedFor(int port) {
  TFormDiagnosisRequest asked;
  asked.Settings.AccessToken = kToken;
  asked.Fields.Url = std::string("http://127.0.0.1:9/licenca.php?autenticacao=") + kToken;
  asked.Fields.ProxyServer = "127.0.0.1";
  asked.Fields.ProxyPort = std::to_string(port);
  asked.Fields.ProxyUser = "vek";
  asked.Fields.ProxyPassword = kPassword;
  asked.ProxySource = "the window's fields";
  asked.TimeoutMs = 500;
  return asked;
}

// What a window would draw: the events as they came, and on which thread.
struct TShown {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
  bool ended = false;
  bool finished_at_end = false;
  std::string text_at_end;

  void Listen(TDiagnosisSession& session) {
    session.OnLine = [this](TDiagnosisSession*, const std::string& line) {
      const std::lock_guard lock(mutex);
      EXPECT_FALSE(ended) << "a line after the end: " << line;
      lines.push_back(line);
      threads.push_back(std::this_thread::get_id());
    };
    session.OnEnd = [this](TDiagnosisSession* sender) {
      const std::lock_guard lock(mutex);
      ended = true;
      finished_at_end = sender->Finished();
      text_at_end = sender->ReportText();
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }

  bool WaitEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(test::kWaitTimeoutMs),
                            [this] { return ended; });
  }
};

TEST(DiagnosisSessionTest, TheRequestIsTheWindowsAsked) {
  TFormDiagnosisRequest asked = AskedFor(3128);
  asked.CaFile = "/etc/proxytest/roots.pem";
  asked.TimeoutMs = 1234;
  const TDiagnosisRequest request = DiagnosisRequestOf(asked);
  EXPECT_EQ(request.Fields.Url, asked.Fields.Url);
  EXPECT_EQ(request.Fields.ProxyServer, "127.0.0.1");
  EXPECT_EQ(request.Fields.ProxyPort, "3128");
  EXPECT_EQ(request.Fields.ProxyUser, "vek");
  EXPECT_EQ(request.Fields.ProxyPassword, kPassword);
  EXPECT_EQ(request.ProxySource, "the window's fields");
  EXPECT_EQ(request.CaFile, "/etc/proxytest/roots.pem");
  EXPECT_EQ(request.TimeoutMs, 1234);
  // What the window does not ask for stays as a run has it.
  EXPECT_EQ(request.ProxyCaFile, "");
  EXPECT_FALSE(request.Direct);
}

TEST(DiagnosisSessionTest, EachCheckIsALineInOrderOnItsOwnThreadAndTheVerdictLast) {
  const test::RefusingPort refusing;
  const std::string peer = "127.0.0.1:" + std::to_string(refusing.Port());
  TDiagnosisSession session(AskedFor(refusing.Port()));
  EXPECT_EQ(session.Heading(),
            "Diagnosis of http://127.0.0.1:9/licenca.php?autenticacao=**** "
            "through " +
                peer + " (user vek)");
  EXPECT_FALSE(session.Finished());
  EXPECT_EQ(session.ReportText(), "");

  TShown shown;
  shown.Listen(session);
  session.Start();
  ASSERT_TRUE(shown.WaitEnd());
  EXPECT_TRUE(session.Finished());
  EXPECT_TRUE(shown.finished_at_end);

  const std::lock_guard lock(shown.mutex);
  ASSERT_GE(shown.lines.size(), 3u);
  EXPECT_EQ(shown.lines.front().rfind("[ok]      Where the proxy setting came from", 0), 0u)
      << shown.lines.front();
  EXPECT_EQ(shown.lines.back(),
            "verdict: not reachable: TCP connect to the proxy: the connection to " + peer +
                " was refused: nothing listens on that port");
  // The lines are the report's blocks without their line ends, in order; the report is complete
  // when the end is told.
  std::string blocks = session.Heading() + "\n";
  for (const std::string& line : shown.lines) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_NE(line.back(), '\n') << line;
    blocks += line + "\n";
  }
  EXPECT_EQ(blocks + "\n", shown.text_at_end);
  EXPECT_EQ(session.ReportText(), shown.text_at_end);
  for (const std::thread::id thread : shown.threads)
    EXPECT_NE(thread, std::this_thread::get_id());
}

// Going away while a check waits for a silent proxy ends the run in that wait: the probe's
// connection is closed by the time the destructor returns, long before the read limit, and
// neither that check's line nor the verdict is told.
// The view marks a failed check's line as the report writes it in the view's language.
TEST(DiagnosisSessionTest, AFailedLineIsToldApartInEachLanguage) {
  EXPECT_TRUE(TDiagnosisSession::IsFailedLine("[failed]  TCP connect to the proxy (1 ms): x"));
  EXPECT_FALSE(TDiagnosisSession::IsFailedLine("[ok]      TCP connect to the proxy (1 ms)"));
  const TLanguageScope portuguese(lgPortuguese);
  EXPECT_TRUE(TDiagnosisSession::IsFailedLine("[falhou]  Conex\xC3\xA3o TCP com o proxy (1 ms)"));
  EXPECT_FALSE(TDiagnosisSession::IsFailedLine("[failed]  TCP connect to the proxy (1 ms): x"));
}

TEST(DiagnosisSessionTest, GoingAwayCancelsTheCheckInItsWait) {
  constexpr int kReadLimitMs = 60000;
  test::ScriptedServer silent;
  silent.DefaultScript().ExpectUntil("\r\n\r\n", kReadLimitMs).StayOpen();
  TFormDiagnosisRequest asked = AskedFor(silent.Port());
  asked.TimeoutMs = kReadLimitMs;
  TShown shown;
  std::chrono::steady_clock::time_point start;
  {
    TDiagnosisSession session(asked);
    shown.Listen(session);
    session.Start();
    // Connection 0 is the TCP check's; the probe's head on connection 1 is waiting for a reply.
    ASSERT_TRUE(silent.WaitReceivedContains(1, "\r\n\r\n"));
    start = std::chrono::steady_clock::now();
    session.Cancel();
    session.Cancel();  // again does nothing
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReadLimitMs / 2));
  EXPECT_TRUE(silent.WaitClientClosed(1));
  const std::lock_guard lock(shown.mutex);
  EXPECT_FALSE(shown.ended);
  for (const std::string& line : shown.lines) {
    EXPECT_EQ(line.find("proxy speaks HTTP"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("verdict:", 0), std::string::npos) << line;
  }
}

class DiagnosisSessionSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<TDiagnosisSession>(AskedFor(refusing_.Port()));
    shown_.Listen(*session_);
    session_->Start();
    ASSERT_TRUE(shown_.WaitEnd());
  }

  const test::RefusingPort refusing_;
  TShown shown_;
  std::unique_ptr<TDiagnosisSession> session_;
  const test::TempDir dir_{"proxytest-session"};
};

TEST_F(DiagnosisSessionSaveTest, TheFilesNameChoosesJsonOrText) {
  struct TRow {
    const char* name;
    bool json;
  };
  for (const TRow& row :
       {TRow{"report.json", true}, TRow{"REPORT.Json", true}, TRow{"report.txt", false},
        TRow{"report", false}, TRow{"report.json.txt", false}, TRow{"json", false}}) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.File(row.name);
    ASSERT_TRUE(session_->SaveReport(path));
    const std::string saved = test::ReadFile(path);
    if (row.json) {
      EXPECT_EQ(saved.rfind("{\"report\":\"proxytest-diagnosis\"", 0), 0u) << saved;
      EXPECT_NE(saved.find("nothing listens on that port"), std::string::npos) << saved;
    } else {
      EXPECT_EQ(saved, session_->ReportText());
    }
    EXPECT_EQ(saved.find(kPassword), std::string::npos) << saved;
    EXPECT_EQ(saved.find(kToken), std::string::npos) << saved;
  }
  // A file already there is replaced, not added to.
  const std::string path = dir_.Write("replaced.txt", std::string(100000, 'x'));
  ASSERT_TRUE(session_->SaveReport(path));
  EXPECT_EQ(test::ReadFile(path), session_->ReportText());
}

TEST_F(DiagnosisSessionSaveTest, AFileThatCannotBeWrittenIsSaidWithItsPath) {
  for (const std::string& path : {dir_.File("no/such/folder/r.txt"), dir_.Path()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(session_->SaveReport(path));
    EXPECT_EQ(TDiagnosisSession::SaveFailureLine(path),
              "The report could not be written to " + path);
  }
}

}  // namespace
}  // namespace proxytest
