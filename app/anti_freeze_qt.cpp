#include "app/anti_freeze_qt.h"

#include <QCoreApplication>
#include <QEvent>

namespace proxytest {

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

}  // namespace

TAntiFreezeQt::TAntiFreezeQt(platform::TFrameworkComponent* owner) : TAntiFreezeBase(owner) {}

void TAntiFreezeQt::KeepResponsive() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TUserInputBlocker::TUserInputBlocker() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->installEventFilter(this);
}

TUserInputBlocker::~TUserInputBlocker() {
  if (QCoreApplication::instance() == nullptr) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::instance()->removeEventFilter(this);
}

bool TUserInputBlocker::eventFilter(QObject* watched, QEvent* event) {
  if (IsUserInput(event->type())) {
    ++dropped_;
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace proxytest
