#pragma once

#include <cstdint>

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
class TAntiFreezeBase : public TBaseComponent {
 public:
  explicit TAntiFreezeBase(platform::TFrameworkComponent* owner = nullptr);
  ~TAntiFreezeBase() override;

  // Does the work of one idle moment, for instance processing pending window events.
  virtual void KeepResponsive() = 0;

  // A hook exists, the caller runs on the main thread and the hook is Active.
  static bool IsHookActive();
  // Runs KeepResponsive when active and (idle, or not OnlyWhenIdle, or override_idle).
  static void RunHook(bool idle, bool override_idle);
  // The process-wide hook, or none.
  static TAntiFreezeBase* Hook();

  bool Active = true;
  bool ApplicationHasPriority = true;
  int32_t IdleTimeOut = 250;
  bool OnlyWhenIdle = true;
};

}  // namespace proxytest
