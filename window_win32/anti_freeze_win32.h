#pragma once

#include <functional>

#include "component/anti_freeze.h"
#include "window_win32/message_loop.h"

namespace proxytest {

// Keeps the window alive while a request blocks the UI thread: every wait of the client stack
// delivers the pending messages (paints, timers, what another program sends), the user's input
// judged by Passes while a request runs. A cancel asked for meanwhile (RequestCancel, from a
// message it delivered) is acted on right there: OnCancel closes the connection and ECancelled
// leaves the wait.
class TAntiFreezeWin32 : public TAntiFreezeBase {
 public:
  explicit TAntiFreezeWin32(platform::TFrameworkComponent* owner = nullptr);
  void KeepResponsive() override;

  // Marks the running request to be cancelled at the hook's next run (at most IdleTimeOut
  // away while it waits); every later run raises again until ClearCancel.
  void RequestCancel() { cancel_requested_ = true; }
  // Ends the cancel: called when a click starts and when it has ended.
  void ClearCancel() { cancel_requested_ = false; }

  // Closes the connection of the cancelled request; runs on the hook, inside the wait.
  std::function<void()> OnCancel;
  // Judges the user's input while it is set; input it refuses is dropped, not kept for later.
  TMessagePasses Passes;

 private:
  bool cancel_requested_ = false;
};

}  // namespace proxytest
