#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include "app/settings.h"
#include "window/form1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("proxytest");
  // The desktop entry and icon installed with the program carry this name.
  QGuiApplication::setDesktopFileName("proxytest");
  QApplication::setWindowIcon(QIcon::fromTheme("proxytest"));

  proxytest::TSettings settings;
  try {
    settings = proxytest::LoadSettings();
  } catch (const std::exception& failure) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), failure.what());
    return 1;
  }
  proxytest::TForm1 form(settings);
  form.show();
  return application.exec();
}
