#include "component/anti_freeze.h"

#include <atomic>

#include "platform/sync.h"

namespace proxytest {

namespace {

std::atomic<TAntiFreezeBase*> process_hook{nullptr};

}  // namespace

TAntiFreezeBase::TAntiFreezeBase(platform::TFrameworkComponent* owner) : TBaseComponent(owner) {
  process_hook = this;
}

TAntiFreezeBase::~TAntiFreezeBase() {
  process_hook = nullptr;
}

TAntiFreezeBase* TAntiFreezeBase::Hook() {
  return process_hook;
}

bool TAntiFreezeBase::IsHookActive() {
  TAntiFreezeBase* hook = process_hook;
  return hook != nullptr && platform::IsMainThread() && hook->Active;
}

void TAntiFreezeBase::RunHook(bool idle, bool override_idle) {
  if (!IsHookActive()) return;
  TAntiFreezeBase* hook = process_hook;
  if (idle || !hook->OnlyWhenIdle || override_idle) hook->KeepResponsive();
}

}  // namespace proxytest
