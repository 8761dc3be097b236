#pragma once

#include <QObject>
#include <functional>

#include "component/anti_freeze.h"

namespace proxytest {

// Keeps the window alive while a request blocks the main thread: every wait of the client
// stack hands pending events (paints, timers, window-system messages) to Qt. A cancel asked
// for meanwhile (RequestCancel, from an event it handled) is acted on right there: OnCancel
// closes the connection and ECancelled leaves the wait.
class TAntiFreezeQt : public TAntiFreezeBase {
 public:
  explicit TAntiFreezeQt(platform::TFrameworkComponent* owner = nullptr);
  void KeepResponsive() override;

  // Marks the running request to be cancelled at the hook's next run (at most IdleTimeOut
  // away while it waits); every later run raises again until ClearCancel.
  void RequestCancel() { cancel_requested_ = true; }
  // Ends the cancel: called when a click starts and when it has ended.
  void ClearCancel() { cancel_requested_ = false; }

  // Closes the connection of the cancelled request; runs on the hook, inside the wait.
  std::function<void()> OnCancel;

 private:
  bool cancel_requested_ = false;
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
