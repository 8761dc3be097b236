#pragma once

#include <cstdint>
#include <functional>

#include "platform/base_component.h"
#include "platform/exception.h"

namespace proxytest {

// The user cancelled the running request. A concrete hook raises it from KeepResponsive, so it
// leaves the wait the request is in at once and unwinds the request like any failure.
class ECancelled : public EException {
 public:
  ECancelled() : EException("cancelled") {}
};

// The hook through which long waits on the main thread keep a user interface responsive.
// Creating an instance makes it the process-wide hook; destroying any instance clears it.
//
// Beside it, a worker thread may put a hook of its own on its waits (TThreadHookScope): those
// waits then run that hook as the main thread's run the process-wide one, so a worker whose
// result nobody waits for any more is cancelled from inside its own wait, and its sockets are
// closed by the thread that uses them.
class TAntiFreezeBase : public TBaseComponent {
 public:
  explicit TAntiFreezeBase(platform::TFrameworkComponent* owner = nullptr);
  ~TAntiFreezeBase() override;

  // Does the work of one idle moment, for instance processing pending window events.
  virtual void KeepResponsive() = 0;

  // A hook exists, the caller runs on the main thread and the hook is Active; or the calling
  // thread has a hook of its own that is Active.
  static bool IsHookActive();
  // Runs KeepResponsive when active and (idle, or not OnlyWhenIdle, or override_idle).
  static void RunHook(bool idle, bool override_idle);
  // The calling thread's own hook, else the process-wide hook, or none.
  static TAntiFreezeBase* Hook();

  bool Active = true;
  bool ApplicationHasPriority = true;
  int32_t IdleTimeOut = 250;
  bool OnlyWhenIdle = true;

 protected:
  // A hook for one thread's waits (TThreadHookScope): it leaves the process-wide one alone.
  struct TThreadOnly {};
  TAntiFreezeBase(TThreadOnly, platform::TFrameworkComponent* owner = nullptr);

 private:
  bool process_wide_ = true;
};

// A window's hook: each run hands the window's pending events over (ProcessPendingEvents), then
// acts on a cancel the window marked meanwhile (RequestCancel, from an event it handled): OnCancel
// closes the connection and ECancelled leaves the wait.
class TCancellableAntiFreeze : public TAntiFreezeBase {
 public:
  using TAntiFreezeBase::TAntiFreezeBase;
  void KeepResponsive() final;

  // Marks the running request to be cancelled at the hook's next run (at most IdleTimeOut
  // away while it waits); every later run raises again until ClearCancel.
  void RequestCancel() { cancel_requested_ = true; }
  // Ends the cancel: called when a click starts and when it has ended.
  void ClearCancel() { cancel_requested_ = false; }

  // Closes the connection of the cancelled request; runs on the hook, inside the wait.
  std::function<void()> OnCancel;

 protected:
  // Hands the window system's pending events to the window, for one idle moment.
  virtual void ProcessPendingEvents() = 0;

 private:
  bool cancel_requested_ = false;
};

// While it lives, the calling thread's waits run `hook` (which outlives the scope); the thread's
// earlier hook, if any, comes back after it. Made and destroyed on the same thread.
class TThreadHookScope {
 public:
  explicit TThreadHookScope(TAntiFreezeBase& hook);
  ~TThreadHookScope();
  TThreadHookScope(const TThreadHookScope&) = delete;
  TThreadHookScope& operator=(const TThreadHookScope&) = delete;

 private:
  TAntiFreezeBase* hook_;
};

}  // namespace proxytest
