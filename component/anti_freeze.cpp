#include "component/anti_freeze.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync.h"

namespace proxytest {

namespace {

std::atomic<TAntiFreezeBase*> process_hook{nullptr};

// The worker threads' own hooks. Kept by thread id rather than in thread-local storage: on
// Windows (mingw's emulated TLS) a thread's first look at a thread_local may reset the last
// error a failed send just left for the caller to read. While no worker has a hook, nothing
// here is looked at.
std::atomic<int> thread_hook_count{0};
std::mutex thread_hooks_mutex;
std::vector<std::pair<std::thread::id, TAntiFreezeBase*>> thread_hooks;

TAntiFreezeBase* ThreadHook() {
  if (thread_hook_count.load() == 0) return nullptr;
  const std::thread::id self = std::this_thread::get_id();
  const std::lock_guard lock(thread_hooks_mutex);
  // The latest scope of the thread is the one in force.
  for (auto it = thread_hooks.rbegin(); it != thread_hooks.rend(); ++it)
    if (it->first == self) return it->second;
  return nullptr;
}

// The hook this thread's waits run, or none.
TAntiFreezeBase* ActiveHook() {
  if (TAntiFreezeBase* own = ThreadHook()) return own->Active ? own : nullptr;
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
  if (TAntiFreezeBase* own = ThreadHook()) return own;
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

void TCancellableAntiFreeze::KeepResponsive() {
  ProcessPendingEvents();
  // The mark stays until the window clears it, so a wait that follows one whose failure was
  // absorbed (a drained body) ends the request too.
  if (!cancel_requested_) return;
  // The socket goes now, not when the unwinding reaches the request cycle: the peer sees the
  // close at once, and nothing more is read or written for this request.
  if (OnCancel) OnCancel();
  throw ECancelled();
}

TThreadHookScope::TThreadHookScope(TAntiFreezeBase& hook) : hook_(&hook) {
  const std::lock_guard lock(thread_hooks_mutex);
  thread_hooks.emplace_back(std::this_thread::get_id(), hook_);
  ++thread_hook_count;
}

TThreadHookScope::~TThreadHookScope() {
  const std::lock_guard lock(thread_hooks_mutex);
  const std::thread::id self = std::this_thread::get_id();
  for (auto it = thread_hooks.rbegin(); it != thread_hooks.rend(); ++it) {
    if (it->first == self && it->second == hook_) {
      thread_hooks.erase(std::next(it).base());
      break;
    }
  }
  --thread_hook_count;
}

}  // namespace proxytest
