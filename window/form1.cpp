#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>
#include <exception>

#include "app/auto_proxy.h"
#include "app/proxy_click.h"
#include "app/reply_text.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "socket/io_handler.h"
#include "window/anti_freeze_qt.h"
#include "window/diagnosis_dialog.h"
#include "window/error_box.h"

namespace proxytest {

namespace {

// Where the window first appears, as designed.
constexpr int kDesignLeft = 192;
constexpr int kDesignTop = 124;
// "MS Sans Serif" at 8 point; where it is missing the sans-serif hint picks a look-alike.
constexpr const char* kFontFamily = "MS Sans Serif";
constexpr int kFontPointSize = 8;
// The radio items sit inside the group's frame, below its caption, in two equal columns.
constexpr int kRadioLeft = 8;
// The captions of the button.
constexpr const char* kTestCaption = "Teste";
constexpr const char* kCancelCaption = "Cancelar";
// One line of the 8-point font.
constexpr int kLabelHeight = 13;

// Labels size themselves to their caption, as the designed ones do: the widths given are those
// of the design's font, and a wider stand-in font must not cut the caption off.
QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top, int width) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setGeometry(left, top, std::max(width, label->sizeHint().width()), kLabelHeight);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const std::string& text, int top) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setGeometry(72, top, 241, 21);
  edit->setCursorPosition(0);
  return edit;
}

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

}  // namespace

TForm1::TForm1(const TSettings& settings, QWidget* parent)
    : QWidget(parent),
      proxy_test_(std::make_unique<TProxyTest>(settings)),
      anti_freeze_(std::make_unique<TAntiFreezeQt>()) {
  Conexao = proxy_test_->Conexao;
  failed_step_ = std::make_unique<TFailedStepWatch>(*Conexao);
  SSLIOHandlerSocket1 = proxy_test_->SSLIOHandlerSocket1;

  setObjectName("Form1");
  setWindowTitle(QString::fromUtf8("Teste de proxy"));
  QFont font(kFontFamily);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(kFontPointSize);
  setFont(font);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  setFixedSize(kClientWidth, kClientHeight);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  move(kDesignLeft, kDesignTop);

  CreateControls(settings);
  SetTabOrder();
  Edit1->setFocus();
  connect(Button1, &QPushButton::clicked, this, &TForm1::OnButton1Clicked);
  // Beside the design, not in it: the window's context menu and a shortcut.
  auto* diagnose = new QAction(QString::fromUtf8("Diagnosticar"), this);
  diagnose->setObjectName("DiagnoseAction");
  diagnose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  connect(diagnose, &QAction::triggered, this, [this] { OpenDiagnosis(); });
  addAction(diagnose);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // Return (and Enter) in any edit runs the test, as the button would.
  for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5})
    connect(edit, &QLineEdit::returnPressed, this, &TForm1::OnButton1Clicked);
  anti_freeze_->OnCancel = [this] {
    if (TIOHandler* handler = Conexao->IOHandler()) handler->CloseTransport();
  };
}

TForm1::~TForm1() = default;

void TForm1::CreateControls(const TSettings& settings) {
  Label5 = MakeLabel(this, "URL:", 16, 24, 25);
  Label1 = MakeLabel(this, "Servidor:", 16, 48, 42);
  Label2 = MakeLabel(this, "Porta:", 16, 72, 28);
  Label3 = MakeLabel(this, "Usuario:", 16, 96, 39);
  Label4 = MakeLabel(this, "Senha:", 16, 120, 34);
  Edit5 = MakeEdit(this, settings.Url, 20);
  Edit1 = MakeEdit(this, settings.ProxyServer, 44);
  Edit2 = MakeEdit(this, settings.ProxyPort, 68);
  Edit3 = MakeEdit(this, settings.ProxyUser, 92);
  Edit4 = MakeEdit(this, settings.DefaultProxyPassword, 116);
  Edit4->setEchoMode(QLineEdit::Password);
  if (IsAutoProxy(settings.ProxyServer)) {
    // The found proxy goes into the edits, and where it came from into their tool tips.
    TProxyTestFields found;
    QString origin = QString::fromStdString(FillAutoProxyFields(settings, found));
    Edit1->setText(QString::fromStdString(found.ProxyServer));
    Edit2->setText(QString::fromStdString(found.ProxyPort));
    Edit1->setToolTip(origin);
    Edit2->setToolTip(origin);
  }

  Memo1 = new QPlainTextEdit(QString::fromUtf8("Memo1"), this);
  Memo1->setGeometry(72, 144, 241, 201);
  Memo1->setTabChangesFocus(true);

  Button1 = new QPushButton(QString::fromUtf8(kTestCaption), this);
  Button1->setGeometry(240, 360, 75, 25);

  RadioGroup1 = new QGroupBox(QString::fromUtf8("Metodo"), this);
  RadioGroup1->setGeometry(72, 352, 161, 33);
  RadioGroup1Items = new QButtonGroup(RadioGroup1);
  // A layout puts the items in the group's contents area, which the style keeps clear of the
  // caption and the frame, whatever the font and the scaling.
  auto* columns = new QHBoxLayout(RadioGroup1);
  columns->setContentsMargins(kRadioLeft, 0, kRadioLeft, 0);
  columns->setSpacing(0);
  const char* items[] = {"GET", "POST"};
  for (int index = 0; index < 2; ++index) {
    auto* item = new QRadioButton(QString::fromUtf8(items[index]), RadioGroup1);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    columns->addWidget(item, 1);
    RadioGroup1Items->addButton(item, index);
  }
  SetRadioGroup1ItemIndex(0);

  Label1->setObjectName("Label1");
  Label2->setObjectName("Label2");
  Label3->setObjectName("Label3");
  Label4->setObjectName("Label4");
  Label5->setObjectName("Label5");
  Edit1->setObjectName("Edit1");
  Edit2->setObjectName("Edit2");
  Edit3->setObjectName("Edit3");
  Edit4->setObjectName("Edit4");
  Edit5->setObjectName("Edit5");
  Memo1->setObjectName("Memo1");
  Button1->setObjectName("Button1");
  RadioGroup1->setObjectName("RadioGroup1");
}

// Tab order as designed: Edit1, Edit2, Edit3, Edit4, Memo1, Edit5, Button1, RadioGroup1.
void TForm1::SetTabOrder() {
  QWidget* order[] = {Edit1,
                      Edit2,
                      Edit3,
                      Edit4,
                      Memo1,
                      Edit5,
                      Button1,
                      RadioGroup1Items->button(0),
                      RadioGroup1Items->button(1)};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
}

int TForm1::RadioGroup1ItemIndex() const {
  return RadioGroup1Items->checkedId();
}

void TForm1::SetRadioGroup1ItemIndex(int index) {
  if (QAbstractButton* item = RadioGroup1Items->button(index)) item->setChecked(true);
}

TProxyTestFields TForm1::TypedFields() const {
  TProxyTestFields fields;
  fields.ProxyServer = Text(Edit1);
  fields.ProxyPort = Text(Edit2);
  fields.ProxyUser = Text(Edit3);
  fields.ProxyPassword = Text(Edit4);
  fields.Url = Text(Edit5);
  fields.ItemIndex = RadioGroup1ItemIndex();
  return fields;
}

TDiagnosisDialog* TForm1::OpenDiagnosis() {
  auto* dialog = new TDiagnosisDialog(proxy_test_->Settings(), TypedFields(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

void TForm1::Button1Click() {
  const TProxyTestFields fields = TypedFields();
  std::string body = proxy_test_->Button1Click(fields);
  QString text =
      QString::fromStdString(ReplyTextAsUtf8(body, proxy_test_->Conexao->Response().ContentType));
  // A certificate issued by an inspecting proxy's CA is worth saying even when it is trusted.
  const std::string& note = proxy_test_->TlsNote();
  if (!note.empty()) text = "[" + QString::fromStdString(note) + "]\n\n" + text;
  Memo1->setPlainText(text);
}

void TForm1::CancelRequest() {
  if (request_running_) anti_freeze_->RequestCancel();
}

bool TForm1::PassesDuringRequest(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return watched == Button1;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) CancelRequest();
      return false;
    case QEvent::Close:
      return watched == this;
    default:
      return false;
  }
}

void TForm1::OnButton1Clicked() {
  if (request_running_) {
    CancelRequest();
    return;
  }
  request_running_ = true;
  close_requested_ = false;
  anti_freeze_->ClearCancel();
  // No earlier answer stays under a new one, or under its failure.
  Memo1->clear();
  failed_step_->Clear();
  Button1->setText(QString::fromUtf8(kCancelCaption));
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::exception_ptr failure;
  bool cancelled = false;
  {
    // Other input is dropped for the whole request; the error box below must see it again.
    TUserInputBlocker blocker(
        [this](QObject* watched, QEvent* event) { return PassesDuringRequest(watched, event); });
    try {
      Button1Click();
    } catch (const ECancelled& cancel) {
      cancelled = true;
      Memo1->setPlainText(QString::fromUtf8(cancel.what()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  anti_freeze_->ClearCancel();
  QApplication::restoreOverrideCursor();
  Button1->setText(QString::fromUtf8(kTestCaption));
  request_running_ = false;
  if (close_requested_) {
    close();
    return;
  }
  if (failure && !cancelled) {
    const TSecretMask secrets = proxy_test_->Secrets();
    ShowException(failure, Conexao, this, &secrets, failed_step_->Failed());
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (request_running_) {
    close_requested_ = true;
    CancelRequest();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!placed_) {
    placed_ = true;
    PlaceOnScreen();
  }
}

void TForm1::PlaceOnScreen() {
  QScreen* where = screen();
  if (where == nullptr) return;
  const QRect room = where->availableGeometry();
  // The frame's own edges (title bar, borders) count: the whole window must be on the screen.
  // A window's position is that of its frame.
  const QRect frame = frameGeometry();
  QPoint top_left = frame.topLeft();
  top_left.setX(std::max(room.left(), std::min(top_left.x(), room.right() + 1 - frame.width())));
  top_left.setY(std::max(room.top(), std::min(top_left.y(), room.bottom() + 1 - frame.height())));
  if (top_left != frame.topLeft()) move(top_left);
}

}  // namespace proxytest
