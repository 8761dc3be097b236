#include "window/anti_freeze_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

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

TAntiFreezeQt::TAntiFreezeQt(platform::TFrameworkComponent* owner)
    : TCancellableAntiFreeze(owner) {}

void TAntiFreezeQt::ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TUserInputBlocker::TUserInputBlocker(TPasses passes) : passes_(std::move(passes)) {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->installEventFilter(this);
}

TUserInputBlocker::~TUserInputBlocker() {
  if (QCoreApplication::instance() == nullptr) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::instance()->removeEventFilter(this);
}

bool TUserInputBlocker::eventFilter(QObject* watched, QEvent* event) {
  // Input reaches a window first and is then sent on to its widgets, where it is judged.
  if (IsUserInput(event->type()) && watched->isWidgetType() &&
      !(passes_ && passes_(watched, event))) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace proxytest
