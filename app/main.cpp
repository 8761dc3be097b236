#include <QApplication>
#include <QMessageBox>

#include "app/form1.h"
#include "app/settings.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("proxytest");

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
