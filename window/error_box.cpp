/*
 * Shows an error in a critical message box, or hands it to a presenter installed in the box's
 * place. One constant table drives both ends of the box's life: MakeErrorBox adds buttons from it,
 * and ChosenAction finds the clicked one in it again by object name.
 */
#include "window/error_box.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include "window/window_text.h"

namespace proxytest {

namespace {

// Returned by reference so that the setters can replace it; while it is empty, ShowErrorBox opens
// the real box.
TErrorBoxActionsPresenter& Presenter() {
  static TErrorBoxActionsPresenter presenter;
  return presenter;
}

// The buttons beside OK, by their object names, and the action each runs.
struct TActionButton {
  const char* Name;
  const char* Caption;
  // A pointer to member keeps the table constant: the function itself is read from whichever
  // TErrorBoxActions the caller passes.
  std::function<void()> TErrorBoxActions::*Action;
};
constexpr TActionButton kActionButtons[] = {
    {"DiagnoseBoxButton", kDiagnoseBoxCaption, &TErrorBoxActions::Diagnose},
    {"SaveChainButton", kSaveChainCaption, &TErrorBoxActions::SaveChain},
    {"TrustCaButton", kTrustCaCaption, &TErrorBoxActions::TrustCa},
};

}  // namespace

std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent,
                                          const TErrorBoxActions& actions) {
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(),
                                    QString::fromStdString(content.Text), QMessageBox::Ok, parent);
  if (!content.Fix.empty()) box->setInformativeText(QString::fromStdString(content.Fix));
  if (!content.Details.empty()) box->setDetailedText(QString::fromStdString(content.Details));
  for (const TActionButton& button : kActionButtons) {
    if (!(actions.*button.Action)) continue;
    QPushButton* added = box->addButton(Translated(button.Caption), QMessageBox::ActionRole);
    // ChosenAction matches on this name, as the caption changes with the language.
    added->setObjectName(button.Name);
  }
  box->setDefaultButton(QMessageBox::Ok);
  auto* copy = new QShortcut(QKeySequence::Copy, box.get());
  copy->setContext(Qt::WindowShortcut);
  // Built now and captured by value, so the shortcut does not need content to outlive this call.
  const QString text = QString::fromStdString(ErrorBoxCopyText(content));
  QObject::connect(copy, &QShortcut::activated,
                   [text] { QGuiApplication::clipboard()->setText(text); });
  return box;
}

std::function<void()> ChosenAction(QMessageBox& box, const TErrorBoxActions& actions) {
  QAbstractButton* chosen = box.clickedButton();
  if (chosen == nullptr) return nullptr;
  for (const TActionButton& button : kActionButtons)
    if (chosen->objectName() == button.Name) return actions.*button.Action;
  return nullptr;
}

void SetErrorBoxPresenter(TErrorBoxPresenter presenter) {
  // An empty function must not be wrapped: the lambda below would count as set, and calling it
  // would throw std::bad_function_call.
  if (!presenter) {
    Presenter() = nullptr;
    return;
  }
  Presenter() = [presenter = std::move(presenter)](const TErrorBoxContent& content, QWidget* parent,
                                                   const TErrorBoxActions&) {
    presenter(content, parent);
  };
}

void SetErrorBoxPresenter(TErrorBoxActionsPresenter presenter) {
  Presenter() = std::move(presenter);
}

// Without this overload a plain nullptr would be ambiguous, since it converts to either function
// type.
void SetErrorBoxPresenter(std::nullptr_t) {
  Presenter() = nullptr;
}

void ShowErrorBox(const TErrorBoxContent& content, QWidget* parent,
                  const TErrorBoxActions& actions) {
  // The presenter receives the actions and decides about them; none is run here.
  if (Presenter()) {
    Presenter()(content, parent, actions);
    return;
  }
  // Owned until the function ends, because ChosenAction still reads the clicked button after exec
  // returns.
  const std::unique_ptr<QMessageBox> box = MakeErrorBox(content, parent, actions);
  box->exec();
  // After the box has gone: an action may open a dialog of its own.
  if (const std::function<void()> action = ChosenAction(*box, actions)) action();
}

}  // namespace proxytest
