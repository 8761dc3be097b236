// proxytest.exe, the Win32 window, cross-built for Windows and run under Wine on a virtual X
// display (Xvfb) against the same loopback servers as the Linux suite. window_driver.exe
// (tests/window_win32) drives it from another process the way a person would: it finds the
// window, types into the edits, clicks, presses keys and reads what the window shows. Not part
// of the Linux suite: scripts/test-windows runs it with PROXYTEST_WINDOWS_BUILD naming the
// Windows build folder. The windows live on a Wine desktop of their own, which draws their
// frames (there is no window manager); the pictures the run takes stay in Testing/ of the
// build.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/windows_run.h"
#include "window_win32/control_ids.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kPath = "/services/ws_vek/licenca_vek.php";
constexpr const char* kForm = "TForm1";
constexpr const char* kBox = "TErrorBox";
constexpr const char* kDiagnosis = "TDiagnosisDialog";
// The system's file dialog and its file name box (cmb13).
constexpr const char* kFileDialog = "#32770";
constexpr int kFileNameBox = 0x47c;
// Long enough for a slow Wine start, short enough to fail a hung window.
constexpr int kWaitMs = 30000;

// "left top width height dpi" without the left and top.
std::string SizeAndDpi(const std::string& place) {
  return place.substr(place.find(' ', place.find(' ') + 1) + 1);
}

// A virtual X display on a free number, stopped by its process id.
class XvfbDisplay {
 public:
  XvfbDisplay() {
    test::RequireProgram("/usr/bin/Xvfb");
    // -displayfd: Xvfb picks a free display and writes its number on standard output.
    xvfb_.Start(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        dir_.File("xvfb.log"));
    // Its complaints about displays taken by others may come first, in the same file.
    for (int waited = 0; waited < kWaitMs && number_.empty(); waited += 50) {
      std::ifstream log(dir_.File("xvfb.log"));
      std::string line;
      while (number_.empty() && std::getline(log, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          number_ = line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (number_.empty()) {
      std::ifstream log(dir_.File("xvfb.log"));
      throw test::FixtureError(
          "Xvfb gave no display number: " +
          std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>()));
    }
  }
  std::string Name() const { return ":" + number_; }

 private:
  test::TempDir dir_{"proxytest-xvfb"};
  test::ChildProcess xvfb_;
  std::string number_;
};

// Accepts connections (the kernel does, from its backlog) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw test::FixtureError("no silent listener");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Servers {
  test::NginxServer nginx;
  test::SquidServer squid_auth;
  XvfbDisplay display;
  // The program as a user has it: proxytest.exe with its settings beside it.
  test::TempDir dir{"proxytest-window"};

  Servers() {
    nginx.AddLocation(kPath,
                      R"(return 200 "$request_method $args $content_type $content_length";)");
    nginx.Start();
    squid_auth.RequireBasicAuth("vek", "qzx");
    squid_auth.Start();
    // The proxy's port is typed in; the settings' is refused (port 1).
    dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                  "\nDefaultProxyPassword=qzx\nProxyServer=127.0.0.1\n"
                                  "ProxyPort=1\nReadTimeout=60000\nUrl=" +
                                  nginx.Url(kPath) + "\n");
    std::filesystem::copy_file(WindowsBuild() + "/proxytest.exe", dir.File("proxytest.exe"));
  }
};

class WindowsWindowTest : public test::TSharedServersTest<Servers> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WindowsProgramBuilt("proxytest.exe"));
    test::TSharedServersTest<Servers>::SetUp();
    if (HasFatalFailure()) return;
    // A desktop of its own for each test: nothing of an earlier test is found on it.
    desktop_ = "proxytest-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    StartWindow();
  }
  // The language Wine gives the program, from the Linux locale.
  virtual std::string Locale() const { return "C"; }
  void StartWindow() {
    window_.Start(
        {"/usr/bin/env", "DISPLAY=" + S().display.Name(), "LANG=" + Locale(), "LC_ALL=" + Locale(),
         PROXYTEST_WINE_RUN, WinePrefix(), "explorer", "/desktop=" + desktop_ + ",1024x768",
         WindowsPath(S().dir.File("proxytest.exe"))},
        S().dir.File("window.log"));
    ASSERT_EQ(Drive({"wait", kForm, std::to_string(kWaitMs)}).exitCode, 0) << "no window";
  }
  void TearDown() override {
    if (window_.Running()) {
      Drive({"close", kBox});
      Drive({"close", kForm});
      Drive({"gone", kForm, "5000"});
    }
    window_.Stop();
  }

  // window_driver.exe on the test's desktop.
  test::CommandResult Drive(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "DISPLAY=" + S().display.Name(),
                                     "WINDOW_DRIVER_DESKTOP=" + desktop_,
                                     PROXYTEST_WINE_RUN,
                                     WinePrefix(),
                                     WindowsBuild() + "/window_driver.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Now and then Wine's launcher fails to start a program at all ("ShellExecuteEx failed");
    // that run of the driver did nothing, so it goes again.
    test::CommandResult run;
    for (int attempt = 0; attempt < 3; ++attempt) {
      run = test::RunCommand(argv, "", kWaitMs * 2);
      if (run.output.find("ShellExecuteEx failed") == std::string::npos) break;
    }
    return run;
  }
  std::string Text(const char* type, int id) const {
    return Drive({"text", type, std::to_string(id)}).output;
  }
  // Waits until control id of the window holds text; what it holds then.
  std::string WaitText(const char* type, int id, const std::string& text) const {
    return Drive({"wait-text", type, std::to_string(id), text, std::to_string(kWaitMs)}).output;
  }
  void Set(int id, const std::string& text) const {
    ASSERT_EQ(Drive({"set", kForm, std::to_string(id), text}).exitCode, 0) << id;
  }
  void Click(const char* type, int id) const {
    ASSERT_EQ(Drive({"click", type, std::to_string(id)}).exitCode, 0) << id;
  }
  // Into the build's Testing/, which the test run keeps.
  void Picture(const char* type, const std::string& name) const {
    const std::string path = std::string(PROXYTEST_SCREENSHOT_DIR) + "/" + name;
    std::filesystem::create_directories(PROXYTEST_SCREENSHOT_DIR);
    EXPECT_EQ(Drive({"shot", type, WindowsPath(path)}).exitCode, 0) << path;
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
  }
  void TypeProxy(int port) const {
    Set(ciEdit1, "127.0.0.1");
    Set(ciEdit2, std::to_string(port));
  }
  // Clicks Teste and waits until the request runs.
  void StartRequest() const {
    Click(kForm, ciButton1);
    EXPECT_EQ(WaitText(kForm, ciButton1, "Cancelar"), "Cancelar");
  }

  test::ChildProcess window_;
  std::string desktop_;
};

// The design's window: its caption, client size at 96 dpi, controls, defaults, focus and tab
// order. Its picture is kept.
TEST_F(WindowsWindowTest, OpensTheDesignsWindow) {
  EXPECT_EQ(Text(kForm, 0), "Teste de proxy");
  // The design's 328 x 390, one row taller for the status line and "Diagnosticar".
  EXPECT_EQ(SizeAndDpi(Drive({"place", kForm}).output), "328 422 96");
  struct TDesigned {
    int Id;
    std::string Caption;
    std::string Place;
  };
  // Labels may be wider than designed (their caption's width in the font Wine has).
  const TDesigned controls[] = {{ciLabel5, "URL:", "16 24"},
                                {ciLabel1, "Servidor:", "16 48"},
                                {ciLabel2, "Porta:", "16 72"},
                                {ciLabel3, "Usuario:", "16 96"},
                                {ciLabel4, "Senha:", "16 120"},
                                {ciEdit5, S().nginx.Url(kPath), "72 20 241 21"},
                                {ciEdit1, "127.0.0.1", "72 44 241 21"},
                                {ciEdit2, "1", "72 68 241 21"},
                                {ciEdit3, "vek", "72 92 241 21"},
                                {ciEdit4, "qzx", "72 116 241 21"},
                                {ciMemo1, "Memo1", "72 144 241 201"},
                                {ciButton1, "Teste", "240 360 75 25"},
                                {ciRadioGroup1, "Metodo", "72 352 161 33"},
                                {ciStatusLine, "", "16 392 216 25"},
                                {ciDiagnoseButton, "Diagnosticar", "240 392 75 25"}};
  for (const TDesigned& control : controls) {
    EXPECT_EQ(Text(kForm, control.Id), control.Caption) << control.Id;
    const std::string place = Drive({"place", kForm, std::to_string(control.Id)}).output;
    EXPECT_EQ(place.substr(0, control.Place.size()), control.Place) << control.Id << ": " << place;
  }
  EXPECT_EQ(Text(kForm, ciRadioGet), "GET");
  EXPECT_EQ(Text(kForm, ciRadioPost), "POST");
  EXPECT_EQ(Drive({"checked", kForm, std::to_string(ciRadioGet)}).output, "1");
  EXPECT_EQ(Drive({"checked", kForm, std::to_string(ciRadioPost)}).output, "0");

  EXPECT_EQ(Drive({"focus", kForm}).output, std::to_string(ciEdit1));
  // Tab as designed: Edit1, Edit2, Edit3, Edit4, Memo1, Edit5, Button1, the method; then
  // "Diagnosticar", which the design did not have, and Edit1 again.
  for (int next : {ciEdit2, ciEdit3, ciEdit4, ciMemo1, ciEdit5, ciButton1, ciRadioGet,
                   ciDiagnoseButton, ciEdit1}) {
    Drive({"keys", kForm, "tab"});
    EXPECT_EQ(Drive({"focus", kForm}).output, std::to_string(next));
  }
  Picture(kForm, "windows-window.bmp");
}

// The first click through a loopback squid with Basic, the proxy's port typed in: the memo
// shows the licence service's answer (the origin echoes the request it got), and the button is
// "Teste" again. "POST" sends the form; Return in an edit runs the test as the button does.
TEST_F(WindowsWindowTest, FirstClickThroughABasicProxyShowsTheAnswerInTheMemo) {
  TypeProxy(S().squid_auth.Port());
  Click(kForm, ciButton1);
  const std::string get = std::string("GET autenticacao=") + kToken + "&cod_empresa=TAVORIN";
  EXPECT_EQ(WaitText(kForm, ciMemo1, "GET"), get + " text/html ");
  EXPECT_EQ(WaitText(kForm, ciButton1, "Teste"), "Teste");
  // The status line: how the click ended, its route and login.
  const std::string status = Text(kForm, ciStatusLine);
  EXPECT_EQ(status.rfind("200 OK \xC2\xB7 ", 0), 0u) << status;
  EXPECT_NE(status.find("via 127.0.0.1:" + std::to_string(S().squid_auth.Port()) + " (Basic)"),
            std::string::npos)
      << status;
  Picture(kForm, "windows-window-answer.bmp");

  Click(kForm, ciRadioPost);
  EXPECT_EQ(Drive({"checked", kForm, std::to_string(ciRadioPost)}).output, "1");
  EXPECT_EQ(Drive({"checked", kForm, std::to_string(ciRadioGet)}).output, "0");
  Click(kForm, ciEdit3);
  ASSERT_EQ(Drive({"focus", kForm}).output, std::to_string(ciEdit3));
  Drive({"keys", kForm, "return"});
  EXPECT_EQ(WaitText(kForm, ciMemo1, "POST"), "POST  application/x-www-form-urlencoded 137");
}

// A wrong password: the refusal in the error box, with the details Qt's box has behind its
// button (squid's status line, its headers, its page); Ctrl+C copies text and details.
TEST_F(WindowsWindowTest, AWrongPasswordShowsTheErrorBoxWithDetails) {
  TypeProxy(S().squid_auth.Port());
  Set(ciEdit4, "wrong");
  Click(kForm, ciButton1);
  ASSERT_EQ(Drive({"wait", kBox, std::to_string(kWaitMs)}).exitCode, 0) << "no error box";
  EXPECT_EQ(Text(kBox, 0), "proxytest");
  const std::string text = Text(kBox, ciErrorText);
  EXPECT_EQ(text.rfind("The proxy refused the credentials of user \"vek\" (Basic).", 0), 0u)
      << text;
  // The fix under the message, in the window's terms, and "Diagnosticar" beside OK.
  EXPECT_FALSE(Text(kBox, ciErrorFix).empty());
  EXPECT_EQ(Text(kBox, ciBoxDiagnose), "Diagnosticar");
  EXPECT_EQ(Text(kBox, ciShowDetails), "Show Details...");
  Click(kBox, ciShowDetails);
  EXPECT_EQ(WaitText(kBox, ciShowDetails, "Hide"), "Hide Details...");
  const std::string details = Text(kBox, ciErrorDetails);
  for (const char* part : {"\r\nHTTP/1.1 407 Proxy Authentication Required\r\n",
                           "\r\nProxy-Authenticate: Basic", "ERR_CACHE_ACCESS_DENIED", "</html>"})
    EXPECT_NE(details.find(part), std::string::npos) << part << " in " << details;
  // The memo was cleared by the click and keeps nothing of the failure.
  EXPECT_EQ(Text(kForm, ciMemo1), "");
  Picture(kBox, "windows-error-box.bmp");

  Drive({"keys", kBox, "ctrl+c"});
  EXPECT_EQ(Drive({"clipboard"}).output, text + "\r\n\r\n" + details);
  Drive({"keys", kBox, "return"});
  EXPECT_EQ(Drive({"gone", kBox, "5000"}).exitCode, 0);
  EXPECT_EQ(Text(kForm, ciButton1), "Teste");
}

// A proxy that accepts and never answers: the request runs ("Cancelar"), the window still
// answers, and the button, then Escape, cancel it: "cancelled" in the memo, no error box.
TEST_F(WindowsWindowTest, AClickToASilentProxyIsCancelledByTheButtonAndByEscape) {
  const SilentListener silent;
  TypeProxy(silent.Port());
  StartRequest();
  EXPECT_EQ(Text(kForm, ciEdit2), std::to_string(silent.Port()));
  Picture(kForm, "windows-window-busy.bmp");
  Click(kForm, ciButton1);
  EXPECT_EQ(WaitText(kForm, ciMemo1, "cancelled"), "cancelled");
  EXPECT_EQ(WaitText(kForm, ciButton1, "Teste"), "Teste");

  StartRequest();
  Drive({"keys", kForm, "escape"});
  EXPECT_EQ(WaitText(kForm, ciMemo1, "cancelled"), "cancelled");
  EXPECT_EQ(WaitText(kForm, ciButton1, "Teste"), "Teste");
  EXPECT_NE(Drive({"wait", kBox, "500"}).exitCode, 0) << "an error box after a cancel";
}

// Closing during a request cancels it, and the window closes once the click has ended.
TEST_F(WindowsWindowTest, ClosingDuringARequestEndsIt) {
  const SilentListener silent;
  TypeProxy(silent.Port());
  StartRequest();
  ASSERT_EQ(Drive({"close", kForm}).exitCode, 0);
  EXPECT_EQ(Drive({"gone", kForm, "10000"}).exitCode, 0);
  for (int waited = 0; waited < 10000 && window_.Running(); waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(window_.Running());
}

// "Diagnosticar" (the button; Ctrl+D and the context menu too): the report view shows the
// heading and a line per check as they end, then the verdict first, from the diagnosis session,
// and lets the report be copied and saved.
TEST_F(WindowsWindowTest, DiagnosticarOpensTheReportViewWhoseReportCanBeCopiedAndSaved) {
  TypeProxy(S().squid_auth.Port());
  Click(kForm, ciDiagnoseButton);
  ASSERT_EQ(Drive({"wait", kDiagnosis, std::to_string(kWaitMs)}).exitCode, 0) << "no report view";
  EXPECT_EQ(Text(kDiagnosis, 0), "Diagn\xC3\xB3stico");
  const std::string shown = WaitText(kDiagnosis, ciReport, "verdict: ");
  EXPECT_NE(shown.find("verdict: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(S().squid_auth.Port())), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("qzx"), std::string::npos) << "the password shows: " << shown;
  EXPECT_EQ(WaitText(kDiagnosis, ciReport, "verdict: ").rfind("verdict: ", 0), 0u)
      << "the verdict is not first";
  Picture(kDiagnosis, "windows-diagnosis.bmp");
  Click(kDiagnosis, ciCopy);
  const std::string copied = Drive({"clipboard"}).output;
  EXPECT_NE(copied.find("verdict"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("qzx"), std::string::npos) << copied;

  // Save: the system's dialog asks for the file (its file name box, cmb13, and its OK button); a
  // name ending in .json gets the report as JSON.
  Click(kDiagnosis, ciSave);
  ASSERT_EQ(Drive({"wait", kFileDialog, std::to_string(kWaitMs)}).exitCode, 0) << "no dialog";
  EXPECT_EQ(Text(kFileDialog, 0), "Salvar o relat\xC3\xB3rio");
  const std::string saved = S().dir.File("report.json");
  ASSERT_EQ(Drive({"set", kFileDialog, std::to_string(kFileNameBox), WindowsPath(saved)}).exitCode,
            0);
  Click(kFileDialog, 1);
  EXPECT_EQ(Drive({"gone", kFileDialog, "10000"}).exitCode, 0);
  std::ifstream file(saved);
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json.rfind("{", 0), 0u) << json;
  EXPECT_NE(json.find("\"verdict\""), std::string::npos) << json;

  Click(kDiagnosis, ciClose);
  EXPECT_EQ(Drive({"gone", kDiagnosis, "10000"}).exitCode, 0);
  EXPECT_EQ(Text(kForm, ciButton1), "Teste");
}

// Save into a folder named in Cyrillic and Portuguese. Wine's code page for the C locale is
// 1252, which has no Cyrillic, as a Western Windows has none for a profile such as
// C:\Users\Дмитрий. The dialog's wide name reaches the report's file call as UTF-8, whole only
// because the program's manifest makes UTF-8 its code page (Windows 10 1903 and later); without
// it the name is "???????" and nothing is written there. The Linux side runs in C.UTF-8: Wine
// names the Unix files in the Unix locale's charset, which under plain C has no Cyrillic either
// (its file dialog then finds no such folder), a boundary a real Windows does not have.
class WindowsWindowUtf8Test : public WindowsWindowTest {
 protected:
  std::string Locale() const override { return "C.UTF-8"; }
};

TEST_F(WindowsWindowUtf8Test, TheReportIsSavedInAFolderNamedOutsideTheAnsiCodePage) {
  TypeProxy(S().squid_auth.Port());
  Click(kForm, ciDiagnoseButton);
  ASSERT_EQ(Drive({"wait", kDiagnosis, std::to_string(kWaitMs)}).exitCode, 0) << "no report view";
  const std::string shown = WaitText(kDiagnosis, ciReport, "verdict: ");
  ASSERT_EQ(shown.rfind("verdict: ", 0), 0u) << shown;
  const std::string folder = S().dir.File("Дмитрий João");
  std::filesystem::create_directories(folder);
  const std::string saved = folder + "/relatório.txt";
  Click(kDiagnosis, ciSave);
  ASSERT_EQ(Drive({"wait", kFileDialog, std::to_string(kWaitMs)}).exitCode, 0) << "no dialog";
  ASSERT_EQ(Drive({"set", kFileDialog, std::to_string(kFileNameBox), WindowsPath(saved)}).exitCode,
            0);
  Click(kFileDialog, 1);
  EXPECT_EQ(Drive({"gone", kFileDialog, "10000"}).exitCode, 0);
  std::ifstream file(saved);
  const std::string report((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("127.0.0.1:" + std::to_string(S().squid_auth.Port())), std::string::npos)
      << "in " << saved << ": " << report;
  EXPECT_NE(report.find("verdict: "), std::string::npos) << report;
}

// At 144 dpi (150 %) the design scales: the client area is 492 x 633 (the design's 492 x 585 and
// the status row) and the controls keep their places, half as large again. Wine takes the dpi from
// the prefix's LogPixels when a program starts; the test sets it around its own window.
class WindowsWindowScaledTest : public WindowsWindowTest {
 protected:
  void SetUp() override {
    LogPixels(144);
    WindowsWindowTest::SetUp();
  }
  void TearDown() override {
    WindowsWindowTest::TearDown();
    LogPixels(96);
  }
  static void LogPixels(int dpi) {
    const test::CommandResult set = test::RunCommand(
        {PROXYTEST_WINE_RUN, WinePrefix(), "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
         "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"});
    EXPECT_EQ(set.exitCode, 0) << set.output;
  }
};

TEST_F(WindowsWindowScaledTest, At150PercentTheDesignSizeScales) {
  EXPECT_EQ(SizeAndDpi(Drive({"place", kForm}).output), "492 633 144");
  EXPECT_EQ(Drive({"place", kForm, std::to_string(ciEdit5)}).output, "108 30 362 32 144");
  EXPECT_EQ(Drive({"place", kForm, std::to_string(ciButton1)}).output, "360 540 113 38 144");
  Picture(kForm, "windows-window-150.bmp");
}

// A user whose language is Portuguese reads the captions from the catalogue, with their
// accents, as the Qt window shows them.
class WindowsWindowPortugueseTest : public WindowsWindowTest {
 protected:
  std::string Locale() const override { return "pt_BR.UTF-8"; }
};

TEST_F(WindowsWindowPortugueseTest, TheCaptionsComeFromTheCatalogue) {
  EXPECT_EQ(Text(kForm, ciLabel3), "Usu\xC3\xA1rio:");
  EXPECT_EQ(Text(kForm, ciRadioGroup1), "M\xC3\xA9todo");
  EXPECT_EQ(Text(kForm, ciButton1), "Teste");
  Picture(kForm, "windows-window-pt.bmp");
}

}  // namespace
}  // namespace proxytest
