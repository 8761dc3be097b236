#pragma once

#include <functional>
#include <memory>

#include "app/error_box_content.h"

class QMessageBox;
class QWidget;

namespace proxytest {

// Shows the box; tests install one that records the content instead of opening a modal dialog.
using TErrorBoxPresenter = std::function<void(const TErrorBoxContent& content, QWidget* parent)>;

// The critical box for the content, not yet shown: titled with the application's title, the
// details hidden until the user asks. Ctrl+C (the platform's copy keys) in it puts
// ErrorBoxCopyText on the clipboard (in the details field itself it copies what is selected
// there, as a text field does).
std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent);

// Replaces the presenter; an empty one restores the critical message box.
void SetErrorBoxPresenter(TErrorBoxPresenter presenter);

// The application's exception handler's box: shown modal through the presenter, or the
// critical box.
void ShowErrorBox(const TErrorBoxContent& content, QWidget* parent);

}  // namespace proxytest
