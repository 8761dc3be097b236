#include "window/form1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>

#include "app/proxy_click.h"
#include "window/anti_freeze_qt.h"
#include "window/diagnosis_dialog.h"
#include "window/error_box.h"
#include "window/window_text.h"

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
// One line of the 8-point font.
constexpr int kLabelHeight = 13;
// The status line fills the row left of "Diagnosticar", in two lines where one is too short.
constexpr int kStatusLeft = 16;
constexpr int kStatusWidth = 216;
// Often enough that the line's whole seconds turn when they pass.
constexpr int kStatusTimerMs = 250;

// Labels size themselves to their caption, as the designed ones do: the widths given are those
// of the design's font, and a wider stand-in font must not cut the caption off.
QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top, int width) {
  auto* label = new QLabel(Translated(caption), parent);
  label->setGeometry(left, top, std::max(width, label->sizeHint().width()), kLabelHeight);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const std::string& text, int top) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setGeometry(72, top, 241, 21);
  edit->setCursorPosition(0);
  return edit;
}

}  // namespace

TForm1::TForm1(const TSettings& settings, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<TForm1Model>(settings)),
      anti_freeze_(std::make_unique<TAntiFreezeQt>()) {
  Conexao = model_->ProxyTest().Conexao;
  SSLIOHandlerSocket1 = model_->ProxyTest().SSLIOHandlerSocket1;

  setObjectName("Form1");
  setWindowTitle(Translated("Teste de proxy"));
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

  CreateControls();
  SetTabOrder();
  Edit1->setFocus();
  ForwardEvents();
  DrawModelEvents();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  const TForm1Model& model = *model_;
  Label5 = MakeLabel(this, "URL:", 16, 24, 25);
  Label1 = MakeLabel(this, "Servidor:", 16, 48, 42);
  Label2 = MakeLabel(this, "Porta:", 16, 72, 28);
  Label3 = MakeLabel(this, "Usuario:", 16, 96, 39);
  Label4 = MakeLabel(this, "Senha:", 16, 120, 34);
  Edit5 = MakeEdit(this, model.FieldText(ffUrl), 20);
  Edit1 = MakeEdit(this, model.FieldText(ffProxyServer), 44);
  Edit2 = MakeEdit(this, model.FieldText(ffProxyPort), 68);
  Edit3 = MakeEdit(this, model.FieldText(ffProxyUser), 92);
  Edit4 = MakeEdit(this, model.FieldText(ffProxyPassword), 116);
  Edit4->setEchoMode(QLineEdit::Password);
  // A proxy found for `auto`: where it came from goes into the edits' tool tips.
  if (!model.ProxySource().empty()) {
    const QString origin = TranslatedMessage(model.ProxySource());
    Edit1->setToolTip(origin);
    Edit2->setToolTip(origin);
  }

  Memo1 = new QPlainTextEdit(QString::fromStdString(model.MemoText()), this);
  Memo1->setGeometry(72, 144, 241, 201);
  Memo1->setTabChangesFocus(true);

  Button1 = new QPushButton(Translated(model.ButtonCaption()), this);
  Button1->setGeometry(240, 360, 75, 25);

  RadioGroup1 = new QGroupBox(Translated("Metodo"), this);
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
  SetRadioGroup1ItemIndex(model.Fields().ItemIndex);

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

  StatusLine = new QLabel(QString::fromStdString(model.StatusText()), this);
  StatusLine->setToolTip(StatusLine->text());
  StatusLine->setObjectName("StatusLine");
  StatusLine->setGeometry(kStatusLeft, kStatusRowTop, kStatusWidth, kStatusRowHeight);
  StatusLine->setWordWrap(true);
  StatusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  DiagnoseButton = new QPushButton(Translated(TForm1Model::kDiagnoseCaption), this);
  DiagnoseButton->setObjectName("DiagnoseButton");
  DiagnoseButton->setGeometry(240, kStatusRowTop, 75, kStatusRowHeight);
  status_timer_ = new QTimer(this);
  status_timer_->setInterval(kStatusTimerMs);
}

void TForm1::ForwardEvents() {
  const std::pair<QLineEdit*, TFormField> edits[] = {{Edit5, ffUrl},
                                                     {Edit1, ffProxyServer},
                                                     {Edit2, ffProxyPort},
                                                     {Edit3, ffProxyUser},
                                                     {Edit4, ffProxyPassword}};
  for (const auto& [edit, field] : edits) {
    connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
      model_->SetFieldText(field, text.toStdString());
    });
    // Return (and Enter) in any edit runs the test, as the button would.
    connect(edit, &QLineEdit::returnPressed, this, [this] { model_->ButtonClicked(); });
  }
  connect(RadioGroup1Items, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
    if (checked) model_->SetItemIndex(index);
  });
  connect(Button1, &QPushButton::clicked, this, [this] { model_->ButtonClicked(); });
  // Beside the design, not in it: the window's context menu and a shortcut.
  connect(DiagnoseButton, &QPushButton::clicked, this, [this] { OpenDiagnosis(); });
  connect(status_timer_, &QTimer::timeout, this, [this] { model_->TimePassed(); });
  auto* diagnose = new QAction(Translated(TForm1Model::kDiagnoseCaption), this);
  diagnose->setObjectName("DiagnoseAction");
  diagnose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  connect(diagnose, &QAction::triggered, this, [this] { OpenDiagnosis(); });
  addAction(diagnose);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  anti_freeze_->OnCancel = [this] { model_->CloseTransport(); };
}

void TForm1::DrawModelEvents() {
  model_->OnMemoChange = [this](TForm1Model* sender) {
    Memo1->setPlainText(QString::fromStdString(sender->MemoText()));
  };
  model_->OnBusyChange = [this](TForm1Model* sender) {
    Button1->setText(Translated(sender->ButtonCaption()));
    if (sender->Busy()) {
      QApplication::setOverrideCursor(Qt::BusyCursor);
      status_timer_->start();
    } else {
      QApplication::restoreOverrideCursor();
      status_timer_->stop();
    }
  };
  model_->OnStatusChange = [this](TForm1Model* sender) {
    const QString text = QString::fromStdString(sender->StatusText());
    StatusLine->setText(text);
    // Two lines fit the row; a longer text is whole in the tool tip.
    StatusLine->setToolTip(text);
  };
  model_->OnCancelMark = [this](TForm1Model*, bool cancel) {
    if (cancel) {
      anti_freeze_->RequestCancel();
    } else {
      anti_freeze_->ClearCancel();
    }
  };
  model_->OnRequest = [this](TForm1Model* sender, const std::function<void()>& request) {
    TUserInputBlocker blocker([this, sender](QObject* watched, QEvent* event) {
      return sender->PassesWhileBusy(InputKind(watched, event));
    });
    request();
  };
  model_->OnErrorBox = [this](TForm1Model*, const TErrorBoxContent& content) {
    TErrorBoxActions actions;
    actions.Diagnose = [this] { OpenDiagnosis(); };
    if (!content.ChainPem.empty())
      actions.SaveChain = [this, content] { AskAndSaveChain(content); };
    if (content.OfferedCa) actions.TrustCa = [this, content] { AskAndTrustCa(content); };
    ShowErrorBox(content, this, actions);
  };
  model_->OnClose = [this](TForm1Model*) { close(); };
}

// Tab order as designed: Edit1, Edit2, Edit3, Edit4, Memo1, Edit5, Button1, RadioGroup1; then
// "Diagnosticar", which the design did not have.
void TForm1::SetTabOrder() {
  QWidget* order[] = {Edit1,
                      Edit2,
                      Edit3,
                      Edit4,
                      Memo1,
                      Edit5,
                      Button1,
                      RadioGroup1Items->button(0),
                      RadioGroup1Items->button(1),
                      DiagnoseButton};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
}

int TForm1::RadioGroup1ItemIndex() const {
  return RadioGroup1Items->checkedId();
}

void TForm1::SetRadioGroup1ItemIndex(int index) {
  if (QAbstractButton* item = RadioGroup1Items->button(index)) item->setChecked(true);
}

TDiagnosisDialog* TForm1::OpenDiagnosis() {
  auto* dialog = new TDiagnosisDialog(model_->DiagnosisRequest(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

void TForm1::AskAndSaveChain(const TErrorBoxContent& content) {
  const QString path = QFileDialog::getSaveFileName(this, Translated(kSaveChainTitle),
                                                    kSaveChainFileName, "PEM (*.pem)");
  if (path.isEmpty()) return;
  if (!TForm1Model::SaveChain(content, path.toStdString())) {
    QMessageBox::warning(this, QCoreApplication::applicationName(),
                         QString::fromStdString(TrArgs(kSaveChainFailure, {path.toStdString()})));
  }
}

void TForm1::AskAndTrustCa(const TErrorBoxContent& content) {
  const TForm1Model::TTrustOutcome outcome =
      model_->TrustOfferedCa(content, [this](const std::string& question) {
        // No is the default: a CA is trusted only when the user says so.
        return QMessageBox::question(
                   this, QCoreApplication::applicationName(), QString::fromStdString(question),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
      });
  if (outcome.Message.empty()) return;
  const QString text = QString::fromStdString(outcome.Message);
  if (outcome.Written) {
    QMessageBox::information(this, QCoreApplication::applicationName(), text);
  } else {
    QMessageBox::warning(this, QCoreApplication::applicationName(), text);
  }
}

TFormInput TForm1::InputKind(QObject* watched, QEvent* event) const {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return watched == Button1 ? fiButtonMouse : fiOtherMouse;
    case QEvent::KeyPress:
      return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape ? fiEscapeKey : fiOtherKey;
    case QEvent::Close:
      return watched == this ? fiWindowClose : fiOtherInput;
    default:
      return fiOtherInput;
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!model_->CloseAsked()) {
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
