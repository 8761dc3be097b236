/*
 * Starts the program: sets its name and language, loads the settings and runs the form's event
 * loop.
 */
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>

#include "app/catalogue.h"
#include "app/settings.h"
#include "window/form1.h"
#include "window/qt_translations.h"
#include "window/window_text.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("proxytest");
  // The desktop entry and icon installed with the program carry this name.
  QGuiApplication::setDesktopFileName("proxytest");
  QApplication::setWindowIcon(QIcon::fromTheme("proxytest"));
  // Comes before the steps below: Qt's texts, the failure box and the form's captions are all
  // translated by the language set here.
  proxytest::SetLanguage(proxytest::UserLanguage());
  // Not fatal: startup goes on after the message.
  if (!proxytest::TranslateQtsOwnTexts())
    std::fputs("proxytest: Qt's own translations (qtbase_pt_BR.qm) are missing\n", stderr);

  proxytest::TSettings settings;
  try {
    settings = proxytest::LoadSettings();
  } catch (const std::exception& failure) {
    QMessageBox::critical(nullptr, QApplication::applicationName(),
                          proxytest::TranslatedMessage(failure.what()));
    // The form is never created without loaded settings.
    return 1;
  }
  proxytest::TForm1 form(settings);
  form.show();
  return application.exec();
}
