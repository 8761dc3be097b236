#include "window_win32/anti_freeze_win32.h"

namespace proxytest {

TAntiFreezeWin32::TAntiFreezeWin32(platform::TFrameworkComponent* owner)
    : TCancellableAntiFreeze(owner) {}

void TAntiFreezeWin32::ProcessPendingEvents() {
  // A WM_QUIT stays for the program's loop; the request goes on until it ends or is cancelled.
  DeliverPending(Passes);
}

}  // namespace proxytest
