// The window as designed: controls, captions, defaults, tab order, focus, and a screenshot for
// the documentation. The components' design-time values are the form model's (tests/app/).
#include <QButtonGroup>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QtTest>

#include "app/settings.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "window/form1.h"

using namespace proxytest;

namespace {

// Reads the settings from the source tree, through a path fixed at build time, so the working
// directory does not matter. The expected texts below, such as port 3128, rest on that file. Each
// caller gets its own copy to change.
TSettings ShippedSettings() {
  return LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
}

}  // namespace

// QtTest runs init and cleanup around every test function and every data row, so each of them
// starts with a new, shown window, and no click or focus carries over. Tests of other settings
// build a second TForm1 of their own beside form_.
class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>(ShippedSettings());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Runs after a failed test too, where a QCOMPARE has returned early, so the next init still
  // starts without an old window.
  void cleanup() { form_.reset(); }

  void WindowIsFixedAndCaptioned() {
    QCOMPARE(form_->windowTitle(), QString("Teste de proxy"));
    // The design's 328 x 390, one row taller for the status line and "Diagnosticar".
    QCOMPARE(form_->size(), QSize(328, 422));
    QCOMPARE(form_->minimumSize(), QSize(328, 422));
    QCOMPARE(form_->maximumSize(), QSize(328, 422));
    // Equal minimum and maximum sizes make Qt clamp this request, so the size is unchanged
    // straight after the call.
    form_->resize(500, 500);
    QCOMPARE(form_->size(), QSize(328, 422));
  }

  void FontIsSansSerifAtEightPoints() {
    QCOMPARE(form_->font().pointSize(), 8);
    QCOMPARE(form_->font().styleHint(), QFont::SansSerif);
    // The style hint is only what was asked for; QFontInfo tells which font the system really
    // gave.
    QVERIFY(!QFontInfo(form_->font()).fixedPitch());
    QCOMPARE(form_->Edit1->font().pointSize(), 8);
  }

  // Fills the table that QtTest walks before calling ControlsSitWhereDesigned once per row. The
  // column names and types must match the QFETCH lines there. Rectangles are x, y, width, height
  // in the form's coordinates.
  void ControlsSitWhereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Label5") << "Label5" << QRect(16, 24, 25, 13) << "URL:";
    QTest::newRow("Label1") << "Label1" << QRect(16, 48, 42, 13) << "Servidor:";
    QTest::newRow("Label2") << "Label2" << QRect(16, 72, 28, 13) << "Porta:";
    QTest::newRow("Label3") << "Label3" << QRect(16, 96, 39, 13) << "Usuario:";
    QTest::newRow("Label4") << "Label4" << QRect(16, 120, 34, 13) << "Senha:";
    QTest::newRow("Edit5") << "Edit5" << QRect(72, 20, 241, 21) << kDefaultServiceUrl;
    QTest::newRow("Edit1") << "Edit1" << QRect(72, 44, 241, 21) << kDefaultProxyServer;
    QTest::newRow("Edit2") << "Edit2" << QRect(72, 68, 241, 21) << "3128";
    QTest::newRow("Edit3") << "Edit3" << QRect(72, 92, 241, 21) << "vek";
    QTest::newRow("Edit4") << "Edit4" << QRect(72, 116, 241, 21) << "qzx";
    QTest::newRow("Memo1") << "Memo1" << QRect(72, 144, 241, 201) << "Memo1";
    QTest::newRow("Button1") << "Button1" << QRect(240, 360, 75, 25) << "Teste";
    QTest::newRow("RadioGroup1") << "RadioGroup1" << QRect(72, 352, 161, 33) << "Metodo";
    // Below the design's controls, which keep their places.
    QTest::newRow("StatusLine") << "StatusLine" << QRect(16, 392, 216, 25) << "";
    QTest::newRow("DiagnoseButton")
        << "DiagnoseButton" << QRect(240, 392, 75, 25) << "Diagnosticar";
  }
  void ControlsSitWhereDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    auto* widget = form_->findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    // geometry() is relative to the parent, so the table's rectangles hold only for direct
    // children of the form.
    QCOMPARE(widget->parentWidget(), form_.get());
    QString text;
    // The caption lives in a different property for each widget class, so the cast that succeeds
    // picks the one to read.
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) text = memo->toPlainText();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    QCOMPARE(text, caption);
    // StatusLine is held to its exact rectangle instead, as its room is set aside for messages and
    // does not follow its text.
    if (qobject_cast<QLabel*>(widget) != nullptr && name != "StatusLine") {
      // A label keeps its place and grows to its caption when the font is wider than designed,
      // never into the edits beside it.
      QCOMPARE(widget->pos(), geometry.topLeft());
      QCOMPARE(widget->height(), geometry.height());
      QVERIFY(widget->width() >= geometry.width());
      QVERIFY(widget->width() >= widget->fontMetrics().horizontalAdvance(text));
      // The edits start at x 72, and right() is the last pixel inside, left + width - 1. A label
      // at x 16 may thus grow to width 56, ending at 71.
      QVERIFY(widget->geometry().right() < 72);
    } else {
      QCOMPARE(widget->geometry(), geometry);
    }
  }

  void DefaultProxyIsADottedAddress() {
    QStringList parts = form_->Edit1->text().split('.');
    QCOMPARE(parts.size(), 4);
    for (const QString& part : parts) {
      // toInt clears the flag for text that is not a number, an empty part included, so "1..2.3"
      // fails although it splits into four parts.
      bool number = false;
      int value = part.toInt(&number);
      QVERIFY(number && value >= 0 && value <= 255);
    }
    QVERIFY(form_->Edit5->text().startsWith("http://"));
    QVERIFY(form_->Edit5->text().endsWith("/services/ws_vek/licenca_vek.php"));
  }

  void PasswordIsMaskedAndMemoHoldsOneLine() {
    QCOMPARE(form_->Edit4->echoMode(), QLineEdit::Password);
    QCOMPARE(form_->Edit1->echoMode(), QLineEdit::Normal);
    // A block is one paragraph, so a line break after the text would already make two.
    QCOMPARE(form_->Memo1->document()->blockCount(), 1);
  }

  void MethodGroupHasTwoColumnsWithGetSelected() {
    QCOMPARE(form_->RadioGroup1ItemIndex(), 0);
    // button() looks up by id and gives null for an unknown one. The ids must equal the item
    // indexes: 0 for GET, 1 for POST.
    auto* get = qobject_cast<QRadioButton*>(form_->RadioGroup1Items->button(0));
    auto* post = qobject_cast<QRadioButton*>(form_->RadioGroup1Items->button(1));
    QVERIFY(get != nullptr && post != nullptr);
    QCOMPARE(get->text(), QString("GET"));
    QCOMPARE(post->text(), QString("POST"));
    QVERIFY(get->isChecked());
    QVERIFY(!post->isChecked());
    // Two columns: side by side on one row, both inside the group.
    QCOMPARE(get->y(), post->y());
    QVERIFY(get->geometry().right() < post->x());
    QVERIFY(form_->RadioGroup1->rect().contains(post->geometry()));
    QCOMPARE(form_->RadioGroup1Items->buttons().size(), 2);
    QTest::mouseClick(post, Qt::LeftButton);
    QCOMPARE(form_->RadioGroup1ItemIndex(), 1);
  }

  void FocusStartsInEdit1AndTabFollowsTheDesign() {
    // There is no focus widget until the window is active, so the checks below would fail, or send
    // a key to null, without this wait.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
    // Only GET stands for the group, because Tab stops at the checked button of an exclusive
    // group. The step from Memo1 to Edit5 also shows that the memo passes Tab on, which an
    // editable QPlainTextEdit by default takes as text.
    QWidget* expected[] = {form_->Edit2,
                           form_->Edit3,
                           form_->Edit4,
                           form_->Memo1,
                           form_->Edit5,
                           form_->Button1,
                           form_->RadioGroup1Items->button(0),
                           form_->DiagnoseButton};
    for (QWidget* next : expected) {
      // The key goes to whichever widget has the focus now, so each step starts where the last one
      // ended.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    // Round again to the lowest tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
  }

  // The edits draw the model's initial texts, which the settings give.
  void EditsShowTheSettingsTexts() {
    TSettings settings = ShippedSettings();
    settings.Url = "http://127.0.0.1:8080/x";
    settings.ProxyServer = "127.0.0.2";
    settings.ProxyPort = "8081";
    settings.ProxyUser = "someone";
    settings.DefaultProxyPassword = "secret";
    // This form is never shown: the edits must hold their texts as soon as it is constructed.
    TForm1 form(settings);
    QCOMPARE(form.Edit5->text(), QString("http://127.0.0.1:8080/x"));
    QCOMPARE(form.Edit1->text(), QString("127.0.0.2"));
    QCOMPARE(form.Edit2->text(), QString("8081"));
    QCOMPARE(form.Edit3->text(), QString("someone"));
    QCOMPARE(form.Edit4->text(), QString("secret"));
  }

  // The proxy found for `auto` in the edits, where it came from in their tool tips.
  void AutoProxyFillsServidorAndPortaAndSaysWhereFrom() {
    test::TempDir home("proxytest-form-auto");
    test::ScopedEnvironment environment;
    environment.ClearProxySettings(home.Path());
    // Set before the form is built, since the edits are read straight after construction. Port
    // 3129 differs from the shipped 3128, so Edit2 shows whether the port came from the variable.
    environment.Set("http_proxy", "http://127.0.0.3:3129");
    TSettings settings = ShippedSettings();
    settings.Url = "http://127.0.0.1:8080/x";
    settings.ProxyServer = "auto";
    TForm1 form(settings);
    QCOMPARE(form.Edit1->text(), QString("127.0.0.3"));
    QCOMPARE(form.Edit2->text(), QString("3129"));
    QVERIFY(form.Edit1->toolTip().contains("environment variable http_proxy"));
    QCOMPARE(form.Edit1->toolTip().toStdString(), form.Model().ProxySource());
    QCOMPARE(form.Edit2->toolTip(), form.Edit1->toolTip());
    QCOMPARE(form.StatusLine->text(), QString());
  }

  // `auto` that found nothing: the status line says so, Porta stays empty.
  void AutoProxyThatFindsNoneSaysSoInTheStatusLine() {
    test::TempDir home("proxytest-form-auto-none");
    test::ScopedEnvironment environment;
    environment.ClearProxySettings(home.Path());
    TSettings settings = ShippedSettings();
    settings.Url = "http://127.0.0.1:8080/x";
    settings.ProxyServer = "auto";
    TForm1 form(settings);
    QCOMPARE(form.Edit1->text(), QString());
    // The shipped port 3128 must not stay behind when no proxy was found.
    QCOMPARE(form.Edit2->text(), QString());
    // Only the start is fixed here; the whole text is compared with the model's below.
    QVERIFY2(form.StatusLine->text().startsWith("No HTTP proxy found (auto): "),
             qPrintable(form.StatusLine->text()));
    QCOMPARE(form.StatusLine->text().toStdString(), form.Model().StatusText());
  }

  void MethodItemsSitInsideTheGroupsFrame() {
    // Both rectangles are in the group's own coordinates, so they compare without mapping.
    const QRect inside = form_->RadioGroup1->contentsRect();
    for (QAbstractButton* item : form_->RadioGroup1Items->buttons()) {
      QVERIFY2(inside.contains(item->geometry()), qPrintable(item->text()));
      QVERIFY(item->isVisible() && item->height() > 0);
    }
    // Below the caption: the frame's top edge runs through the caption, not the items.
    QVERIFY(inside.top() >= form_->RadioGroup1->fontMetrics().height() / 2);
  }

  // Also run at 1.5 and 2 times scaling on small screens (see CMakeLists.txt): the window keeps
  // its design size in logical pixels and lies wholly on the screen.
  void WindowFitsTheScreen() {
    // Without the variable the test expects an unscaled screen.
    const double expected = qEnvironmentVariableIsSet("PROXYTEST_EXPECTED_SCALE")
                                ? qEnvironmentVariable("PROXYTEST_EXPECTED_SCALE").toDouble()
                                : 1.0;
    QCOMPARE(form_->devicePixelRatioF(), expected);
    QCOMPARE(form_->size(), QSize(328, 422));
    const QRect room = form_->screen()->availableGeometry();
    // frameGeometry() includes the title bar and borders, so they must fit on the screen too. On
    // failure the message gives the frame and the room it had.
    QVERIFY2(room.contains(form_->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4 in %5x%6")
                            .arg(form_->frameGeometry().x())
                            .arg(form_->frameGeometry().y())
                            .arg(form_->frameGeometry().width())
                            .arg(form_->frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())));
    // On a smaller screen the window may sit elsewhere, as long as it is wholly visible. An area
    // from 0 that is less than 546 high cannot hold it here, as 124 + 422 = 546 even without the
    // frame.
    if (room.contains(QRect(QPoint(192, 124), form_->frameGeometry().size()))) {
      QCOMPARE(form_->pos(), QPoint(192, 124));  // the design position where it fits
    }
    const QPixmap picture = form_->grab();
    // A grabbed picture is measured in device pixels: at 1.5 times scaling it is 492 x 633.
    QCOMPARE(picture.size(), (QSizeF(328, 422) * expected).toSize());
  }

  void ScreenshotIsWritten() {
    // One picture per scaling the test runs at.
    const QString scale = qEnvironmentVariable("PROXYTEST_EXPECTED_SCALE");
    // A scale of 1.5 gives form1_x1.5.png, so runs at different scales do not overwrite each
    // other's picture.
    const QString path = QString(PROXYTEST_TEST_OUTPUT_DIR) +
                         (scale.isEmpty() ? "/form1.png" : "/form1_x" + scale + ".png");
    // An old picture is removed first, so the size check at the end cannot pass on a leftover
    // file.
    QFile::remove(path);
    QPixmap picture = form_->grab();
    // Dividing by the pixel ratio brings the picture back to logical pixels, which are the same at
    // every scale.
    QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(328, 422));
    QVERIFY(picture.save(path));
    QVERIFY(QFileInfo(path).size() > 0);
  }

 private:
  // Empty between tests: init fills it and cleanup destroys the window.
  std::unique_ptr<TForm1> form_;
};

// Supplies main() with the QApplication that widgets need before any of them is built.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
