#include "tls/context_cache.h"

#include <deque>
#include <mutex>
#include <utility>

namespace proxytest {

namespace {

// Distinct settings kept at once; a process normally has one or two.
constexpr size_t kMaxCachedContexts = 8;

struct CachedContexts {
  std::mutex lock;
  std::deque<std::pair<TContextKey, SSL_CTX*>> contexts;  // oldest first, one reference each
};

// Never destroyed: released by the library's stop, which may run from an exit handler after
// static objects of this unit would already be gone.
CachedContexts& Cached() {
  static auto* cached = new CachedContexts;
  return *cached;
}

}  // namespace

SSL_CTX* TakeCachedContext(const TContextKey& key) {
  auto& cached = Cached();
  std::lock_guard<std::mutex> guard(cached.lock);
  for (const auto& [stored_key, ctx] : cached.contexts) {
    if (stored_key == key && Tls().SSL_CTX_up_ref(ctx) == 1) return ctx;
  }
  return nullptr;
}

void KeepContext(const TContextKey& key, SSL_CTX* ctx) {
  if (ctx == nullptr || Tls().SSL_CTX_up_ref(ctx) != 1) return;
  auto& cached = Cached();
  std::lock_guard<std::mutex> guard(cached.lock);
  cached.contexts.emplace_back(key, ctx);
  if (cached.contexts.size() > kMaxCachedContexts) {
    Tls().SSL_CTX_free(cached.contexts.front().second);
    cached.contexts.pop_front();
  }
}

void ReleaseCachedContexts() {
  auto& cached = Cached();
  std::lock_guard<std::mutex> guard(cached.lock);
  for (const auto& entry : cached.contexts)
    Tls().SSL_CTX_free(entry.second);
  cached.contexts.clear();
}

int32_t CachedContextCount() {
  auto& cached = Cached();
  std::lock_guard<std::mutex> guard(cached.lock);
  return static_cast<int32_t>(cached.contexts.size());
}

}  // namespace proxytest
