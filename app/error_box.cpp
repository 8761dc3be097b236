#include "app/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/error_report.h"
#include "app/reply_text.h"

namespace proxytest {

namespace {

void ShowCriticalBox(const TErrorBoxContent& content, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, content.Title, content.Text, QMessageBox::Ok, parent);
  if (!content.Details.isEmpty()) box.setDetailedText(content.Details);
  box.exec();
}

TErrorBoxPresenter& Presenter() {
  static TErrorBoxPresenter presenter;
  return presenter;
}

QString FromBytes(const std::string& bytes) {
  return QString::fromStdString(ReplyTextAsUtf8(bytes));
}

}  // namespace

void SetErrorBoxPresenter(TErrorBoxPresenter presenter) {
  Presenter() = std::move(presenter);
}

TErrorBoxContent ErrorBoxFor(std::exception_ptr failure, THTTP* client) {
  TErrorBoxContent content;
  content.Title = QCoreApplication::applicationName();
  content.Text = FromBytes(ErrorText(failure));
  content.Details = FromBytes(ErrorDetails(failure, client));
  return content;
}

void ShowException(std::exception_ptr failure, THTTP* client, QWidget* parent) {
  try {
    TErrorBoxContent content = ErrorBoxFor(failure, client);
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
