#include "window/error_box.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QShortcut>

namespace proxytest {

namespace {

TErrorBoxPresenter& Presenter() {
  static TErrorBoxPresenter presenter;
  return presenter;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeErrorBox(const TErrorBoxContent& content, QWidget* parent) {
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::Critical, QCoreApplication::applicationName(),
                                    QString::fromStdString(content.Text), QMessageBox::Ok, parent);
  if (!content.Details.empty()) box->setDetailedText(QString::fromStdString(content.Details));
  auto* copy = new QShortcut(QKeySequence::Copy, box.get());
  copy->setContext(Qt::WindowShortcut);
  const QString text = QString::fromStdString(ErrorBoxCopyText(content));
  QObject::connect(copy, &QShortcut::activated,
                   [text] { QGuiApplication::clipboard()->setText(text); });
  return box;
}

void SetErrorBoxPresenter(TErrorBoxPresenter presenter) {
  Presenter() = std::move(presenter);
}

void ShowErrorBox(const TErrorBoxContent& content, QWidget* parent) {
  if (Presenter()) {
    Presenter()(content, parent);
  } else {
    MakeErrorBox(content, parent)->exec();
  }
}

}  // namespace proxytest
