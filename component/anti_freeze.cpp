#include "component/anti_freeze.h"

#include <atomic>

#include "platform/sync.h"

namespace proxytest {

namespace {

std::atomic<TAntiFreezeBase*> process_hook{nullptr};
thread_local TAntiFreezeBase* thread_hook = nullptr;

// The hook this thread's waits run, or none.
TAntiFreezeBase* ActiveHook() {
  if (thread_hook != nullptr) return thread_hook->Active ? thread_hook : nullptr;
  TAntiFreezeBase* hook = process_hook;
  return hook != nullptr && platform::IsMainThread() && hook->Active ? hook : nullptr;
}

}  // namespace

TAntiFreezeBase::TAntiFreezeBase(platform::TFrameworkComponent* owner) : TBaseComponent(owner) {
  process_hook = this;
}

TAntiFreezeBase::TAntiFreezeBase(TThreadOnly, platform::TFrameworkComponent* owner)
    : TBaseComponent(owner), process_wide_(false) {}

TAntiFreezeBase::~TAntiFreezeBase() {
  if (process_wide_) process_hook = nullptr;
}

TAntiFreezeBase* TAntiFreezeBase::Hook() {
  if (thread_hook != nullptr) return thread_hook;
  return process_hook;
}

bool TAntiFreezeBase::IsHookActive() {
  return ActiveHook() != nullptr;
}

void TAntiFreezeBase::RunHook(bool idle, bool override_idle) {
  TAntiFreezeBase* hook = ActiveHook();
  if (hook == nullptr) return;
  if (idle || !hook->OnlyWhenIdle || override_idle) hook->KeepResponsive();
}

TThreadHookScope::TThreadHookScope(TAntiFreezeBase& hook) : earlier_(thread_hook) {
  thread_hook = &hook;
}

TThreadHookScope::~TThreadHookScope() {
  thread_hook = earlier_;
}

}  // namespace proxytest
