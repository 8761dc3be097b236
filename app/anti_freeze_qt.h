#pragma once

#include <QObject>

#include "component/anti_freeze.h"

namespace proxytest {

// Keeps the window alive while a request blocks the main thread: every wait of the client
// stack hands pending events (paints, timers, window-system messages) to Qt.
class TAntiFreezeQt : public TAntiFreezeBase {
 public:
  explicit TAntiFreezeQt(platform::TFrameworkComponent* owner = nullptr);
  void KeepResponsive() override;
};

// While it lives, user input (mouse, keys, wheel, touch, close requests) is dropped rather than
// queued, so a click made during a request neither re-enters nor runs again afterwards. Its
// destructor first drains the input that arrived meanwhile, then lets input through again.
class TUserInputBlocker : public QObject {
 public:
  TUserInputBlocker();
  ~TUserInputBlocker() override;
  TUserInputBlocker(const TUserInputBlocker&) = delete;
  TUserInputBlocker& operator=(const TUserInputBlocker&) = delete;

  // Events dropped so far.
  int DroppedEvents() const { return dropped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int dropped_ = 0;
};

}  // namespace proxytest
