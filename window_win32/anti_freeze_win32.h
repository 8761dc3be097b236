#pragma once

#include <functional>

#include "component/anti_freeze.h"
#include "window_win32/message_loop.h"

namespace proxytest {

// Keeps the window alive while a request blocks the UI thread: every wait of the client stack
// delivers the pending messages (paints, timers, what another program sends), the user's input
// judged by Passes while a request runs; a cancel asked for meanwhile is acted on right there.
class TAntiFreezeWin32 : public TCancellableAntiFreeze {
 public:
  explicit TAntiFreezeWin32(platform::TFrameworkComponent* owner = nullptr);

  // Judges the user's input while it is set; input it refuses is dropped, not kept for later.
  TMessagePasses Passes;

 protected:
  void ProcessPendingEvents() override;
};

}  // namespace proxytest
