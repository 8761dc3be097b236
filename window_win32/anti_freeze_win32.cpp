#include "window_win32/anti_freeze_win32.h"

namespace proxytest {

TAntiFreezeWin32::TAntiFreezeWin32(platform::TFrameworkComponent* owner) : TAntiFreezeBase(owner) {}

void TAntiFreezeWin32::KeepResponsive() {
  // A WM_QUIT stays for the program's loop; the request goes on until it ends or is cancelled.
  DeliverPending(Passes);
  // The mark stays until the window clears it, so a wait that follows one whose failure was
  // absorbed (a drained body) ends the request too.
  if (!cancel_requested_) return;
  // The socket goes now, not when the unwinding reaches the request cycle: the peer sees the
  // close at once, and nothing more is read or written for this request.
  if (OnCancel) OnCancel();
  throw ECancelled();
}

}  // namespace proxytest
