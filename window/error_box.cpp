#include "window/error_box.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QShortcut>
#include <cstdio>

#include "app/error_report.h"
#include "app/reply_text.h"
#include "app/secret_mask.h"

namespace proxytest {

namespace {

void ShowCriticalBox(const TErrorBoxContent& content, QWidget* parent) {
  MakeErrorBox(content, parent)->exec();
}

TErrorBoxPresenter& Presenter() {
  static TErrorBoxPresenter presenter;
  return presenter;
}

// Masked before decoding: the secrets are matched as the bytes the server sent. Read as the
// memo reads a reply body: by the charset content_type declares, else by the guess.
QString FromBytes(const std::string& bytes, const TSecretMask* secrets,
                  std::string_view content_type = {}) {
  return QString::fromStdString(
      ReplyTextAsUtf8(secrets != nullptr ? secrets->Apply(bytes) : bytes, content_type));
}

}  // namespace

QString ErrorBoxCopyText(const TErrorBoxContent& content) {
  if (content.Details.isEmpty()) return content.Text;
  return content.Text + "\n\n" + content.Details;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, content.Title, content.Text,
                                           QMessageBox::Ok, parent);
  if (!content.Details.isEmpty()) box->setDetailedText(content.Details);
  auto* copy = new QShortcut(QKeySequence::Copy, box.get());
  copy->setContext(Qt::WindowShortcut);
  const QString text = ErrorBoxCopyText(content);
  QObject::connect(copy, &QShortcut::activated,
                   [text] { QGuiApplication::clipboard()->setText(text); });
  return box;
}

void SetErrorBoxPresenter(TErrorBoxPresenter presenter) {
  Presenter() = std::move(presenter);
}

TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client, const TSecretMask* secrets,
                             const std::optional<TFailedStep>& step) {
  TErrorBoxContent content;
  content.Title = QCoreApplication::applicationName();
  content.Text = FromBytes(ErrorTextAt(failure, step), secrets);
  const TErrorDetails details = ErrorDetails(failure, client);
  // The head is the client's and the server's header text; only the body has a charset.
  content.Details =
      FromBytes(details.Head, secrets) + FromBytes(details.Body, secrets, details.ContentType);
  return content;
}

void ShowException(std::exception_ptr failure, THTTP* client, QWidget* parent,
                   const TSecretMask* secrets, const std::optional<TFailedStep>& step) {
  try {
    TErrorBoxContent content = ErrorBoxFor(failure, client, secrets, step);
    if (Presenter()) {
      Presenter()(content, parent);
    } else {
      ShowCriticalBox(content, parent);
    }
  } catch (...) {
    // The box itself failed; the window must stay usable, so say it where it can be seen.
    std::fputs("proxytest: the error box could not be shown\n", stderr);
  }
}

}  // namespace proxytest
