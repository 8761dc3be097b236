// The window in each language: the design's captions as designed in English and with their
// accents in Portuguese, the error box's text and Qt's own buttons translated, and a screenshot
// of the window and of its error box per language for the documentation.
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "app/catalogue.h"
#include "app/error_box_content.h"
#include "app/settings.h"
#include "stack/socket_error.h"
#include "window/error_box.h"
#include "window/form1.h"
#include "window/qt_translations.h"

using namespace proxytest;

namespace {

struct TLanguageCase {
  TLanguage Language;
  QString Suffix;  // of the screenshots' names
  QString UserCaption, MethodCaption, BoxText;
};

const TLanguageCase kLanguages[] = {
    {lgEnglish, "", "Usuario:", "Metodo", "Socket Error # 10061\r\nConnection refused."},
    {lgPortuguese, "_pt_BR", QString::fromUtf8("Usu\xC3\xA1rio:"),
     QString::fromUtf8("M\xC3\xA9todo"),
     QString::fromUtf8("Erro de socket n\xC2\xBA 10061\r\nConex\xC3\xA3o recusada.")},
};

void Save(QWidget& widget, const QString& name) {
  const QString path = QString(PROXYTEST_TEST_OUTPUT_DIR) + "/" + name + ".png";
  QFile::remove(path);
  QVERIFY(widget.grab().save(path));
  QVERIFY(QFileInfo(path).size() > 0);
}

QStringList ButtonTexts(const QMessageBox& box) {
  QStringList texts;
  for (const QPushButton* button : box.findChildren<QPushButton*>())
    texts << button->text();
  return texts;
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    SetLanguage(lgEnglish);
    QVERIFY(TranslateQtsOwnTexts());
  }

  void WindowAndErrorBoxSpeakTheLanguage() {
    for (const TLanguageCase& language : kLanguages) {
      SetLanguage(language.Language);
      QVERIFY2(TranslateQtsOwnTexts(), "qtbase_pt_BR.qm is missing: run scripts/setup");
      TForm1 form(LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini"));
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QCOMPARE(form.windowTitle(), QString("Teste de proxy"));
      QCOMPARE(form.findChild<QLabel*>("Label3")->text(), language.UserCaption);
      QCOMPARE(form.findChild<QGroupBox*>("RadioGroup1")->title(), language.MethodCaption);
      Save(form, "form1_language" + language.Suffix);

      const TErrorBoxContent content =
          ErrorBoxFor(std::make_exception_ptr(
                          ESocketError(10061, FormatSocketError(10061, "Connection refused."))),
                      nullptr);
      QCOMPARE(QString::fromStdString(content.Text), language.BoxText);
      std::unique_ptr<QMessageBox> box =
          MakeErrorBox({content.Text, "Details for whoever asks", {}}, &form);
      box->show();
      QVERIFY(QTest::qWaitForWindowExposed(box.get()));
      // Qt's own button for the details, in Qt's words for the language.
      const bool english_details = ButtonTexts(*box).contains("Show Details...");
      QVERIFY2(english_details == (language.Language == lgEnglish),
               qPrintable(ButtonTexts(*box).join(" | ")));
      Save(*box, "error_box" + language.Suffix);
      box->close();
    }
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
