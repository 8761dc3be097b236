#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "app/error_box_content.h"

class QMessageBox;
class QWidget;

namespace proxytest {

// What the box's own buttons do once it has closed: "Diagnosticar", "Salvar cadeia…" and
// "Confiar nesta CA"; an empty one leaves its button out.
struct TErrorBoxActions {
  std::function<void()> Diagnose;
  std::function<void()> SaveChain;
  std::function<void()> TrustCa;
};

// Shows the box; tests install one that records the content instead of opening a modal dialog.
using TErrorBoxPresenter = std::function<void(const TErrorBoxContent& content, QWidget* parent)>;
// The same, also given the box's actions.
using TErrorBoxActionsPresenter = std::function<void(
    const TErrorBoxContent& content, QWidget* parent, const TErrorBoxActions& actions)>;

// The critical box for the content, not yet shown: titled with the application's title, the
// fix under the message, the details hidden until the user asks, OK and a button for each
// action given. Ctrl+C (the platform's copy keys) in it puts ErrorBoxCopyText on the clipboard
// (in the details field itself it copies what is selected there, as a text field does).
std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent,
                                          const TErrorBoxActions& actions = {});
// The action of the button that closed the box (none for OK).
std::function<void()> ChosenAction(QMessageBox& box, const TErrorBoxActions& actions);

// Replaces the presenter; an empty one restores the critical message box.
void SetErrorBoxPresenter(TErrorBoxPresenter presenter);
void SetErrorBoxPresenter(TErrorBoxActionsPresenter presenter);
void SetErrorBoxPresenter(std::nullptr_t);

// The application's exception handler's box: shown modal through the presenter, or the
// critical box, after which the action of the button chosen runs.
void ShowErrorBox(const TErrorBoxContent& content, QWidget* parent,
                  const TErrorBoxActions& actions = {});

}  // namespace proxytest
