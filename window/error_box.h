#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/failed_step.h"

class QMessageBox;
class QWidget;

namespace proxytest {

class THTTP;
class TSecretMask;

// What the application's exception handler shows: a critical box titled with the application's
// title, the failure's message ending in a full stop, and details that stay hidden until the
// user asks (for an error reply: its status line, header lines and body).
struct TErrorBoxContent {
  QString Title;
  QString Text;
  QString Details;
};

// Shows the box; tests install one that records the content instead of opening a modal dialog.
using TErrorBoxPresenter = std::function<void(const TErrorBoxContent& content, QWidget* parent)>;

// The critical box for the content, not yet shown. Ctrl+C (the platform's copy keys) in it puts
// ErrorBoxCopyText on the clipboard (in the details field itself it copies what is selected
// there, as a text field does).
std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent);
// The text, then the details after an empty line when there are any.
QString ErrorBoxCopyText(const TErrorBoxContent& content);

// Replaces the presenter; an empty one restores the critical message box.
void SetErrorBoxPresenter(TErrorBoxPresenter presenter);

// The box for a failure; `client` (may be none) supplies the error reply's header lines. Text
// and details go through `secrets` (may be none): a server may echo a secret in its status
// line, a header or its error page. The text names `step` (the step and peer the failure
// ended) as the command line's error line does.
TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client,
                             const TSecretMask* secrets = nullptr,
                             const std::optional<TFailedStep>& step = std::nullopt);

// The application's exception handler: shows the box and returns; it never throws.
void ShowException(std::exception_ptr failure, THTTP* client, QWidget* parent,
                   const TSecretMask* secrets = nullptr,
                   const std::optional<TFailedStep>& step = std::nullopt);

}  // namespace proxytest
