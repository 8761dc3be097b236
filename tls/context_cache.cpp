#include "tls/context_cache.h"

#include "tls/bounded_cache.h"

namespace proxytest {

namespace {

// Distinct settings kept at once; a process normally has one or two.
constexpr size_t kMaxCachedContexts = 8;

using TContextCache = TBoundedCache<TContextKey, SSL_CTX>;

// Never destroyed: released by the library's stop, which may run from an exit handler after
// static objects of this unit would already be gone.
TContextCache& Cached() {
  static auto* cached =
      new TContextCache(kMaxCachedContexts, [](SSL_CTX* ctx) { Tls().SSL_CTX_free(ctx); });
  return *cached;
}

}  // namespace

SSL_CTX* TakeCachedContext(const TContextKey& key) {
  SSL_CTX* taken = nullptr;
  Cached().Find(key, [&](SSL_CTX* ctx) {
    if (Tls().SSL_CTX_up_ref(ctx) != 1) return false;
    taken = ctx;
    return true;
  });
  return taken;
}

void KeepContext(const TContextKey& key, SSL_CTX* ctx) {
  if (ctx == nullptr || Tls().SSL_CTX_up_ref(ctx) != 1) return;
  Cached().Keep(key, ctx);
}

void ReleaseCachedContexts() {
  Cached().Release();
}

int32_t CachedContextCount() {
  return Cached().Count();
}

}  // namespace proxytest
