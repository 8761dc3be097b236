#pragma once

#include <QObject>
#include <functional>

#include "component/anti_freeze.h"

namespace proxytest {

// Keeps the window alive while a request blocks the main thread: every wait of the client
// stack hands pending events (paints, timers, window-system messages) to Qt, and a cancel asked
// for meanwhile is acted on right there.
class TAntiFreezeQt : public TCancellableAntiFreeze {
 public:
  explicit TAntiFreezeQt(platform::TFrameworkComponent* owner = nullptr);

 protected:
  void ProcessPendingEvents() override;
};

// While it lives, user input (mouse, keys, wheel, touch, close requests) is dropped rather than
// queued, so a click made during a request neither re-enters nor runs again afterwards. Passes
// decides the exceptions (the cancel button, Escape, closing the window); it sees each input
// event sent to a widget. Its destructor first drains the input that arrived meanwhile, then
// lets input through again.
class TUserInputBlocker : public QObject {
 public:
  using TPasses = std::function<bool(QObject* watched, QEvent* event)>;

  explicit TUserInputBlocker(TPasses passes = nullptr);
  ~TUserInputBlocker() override;
  TUserInputBlocker(const TUserInputBlocker&) = delete;
  TUserInputBlocker& operator=(const TUserInputBlocker&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TPasses passes_;
};

}  // namespace proxytest
