// The window's cold start: a new process makes the window (offscreen), fills its edits and
// clicks "Teste" once, as a user's first click after starting the program.
//   window_click --url URL --proxy HOST --port P [--ca-file FILE]
// Prints "startup_seconds=S click_seconds=C bytes=N": from main to the window shown, and the
// click until the memo holds the reply. A failed click exits with 1.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/settings.h"
#include "tls/ssl_io_handler.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deep enough for the bench CA's chain; the design-time depth of 0 accepts only the root.
constexpr int32_t kVerifyDepth = 9;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  const Clock::time_point start = Clock::now();
  std::string url, proxy, port, ca_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--url") == 0) url = argv[i + 1];
    if (std::strcmp(argv[i], "--proxy") == 0) proxy = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = argv[i + 1];
    if (std::strcmp(argv[i], "--ca-file") == 0) ca_file = argv[i + 1];
  }
  if (url.empty() || proxy.empty() || port.empty()) {
    std::fprintf(stderr, "usage: window_click --url URL --proxy HOST --port P [--ca-file FILE]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  try {
    proxytest::TForm1 form(proxytest::LoadSettings());
    form.show();
    form.Edit5->setText(QString::fromStdString(url));
    form.Edit1->setText(QString::fromStdString(proxy));
    form.Edit2->setText(QString::fromStdString(port));
    form.Edit3->clear();  // no proxy login
    if (!ca_file.empty()) {
      proxytest::TSSLOptions* tls = form.SSLIOHandlerSocket1->SSLOptions();
      tls->RootCertFile = ca_file;
      tls->VerifyMode = proxytest::TSSLVerifyModeSet{proxytest::sslvrfPeer};
      tls->VerifyDepth = kVerifyDepth;
    }
    const double startup = SecondsSince(start);
    const Clock::time_point click = Clock::now();
    form.Model().Button1Click();
    const double clicked = SecondsSince(click);
    std::printf("startup_seconds=%.6f click_seconds=%.6f bytes=%lld\n", startup, clicked,
                static_cast<long long>(form.Memo1->toPlainText().toUtf8().size()));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "window_click: %s\n", failure.what());
    return 1;
  }
  return 0;
}
