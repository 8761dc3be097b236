#include "window/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/catalogue.h"

namespace proxytest {

bool TranslateQtsOwnTexts() {
  // Installed once and kept for the application's life, which the translator must outlive.
  static QTranslator translator;
  if (Language() != lgPortuguese) {
    QCoreApplication::removeTranslator(&translator);
    return true;
  }
  if (!translator.load(QStringLiteral("qtbase_pt_BR"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  return QCoreApplication::installTranslator(&translator);
}

}  // namespace proxytest
