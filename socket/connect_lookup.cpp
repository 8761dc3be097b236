#include "socket/connect_lookup.h"

#include <algorithm>

#include "component/anti_freeze.h"
#include "component/phase.h"
#include "stack/socket_api.h"
#include "stack/socket_error.h"
#include "stack/stack.h"

namespace proxytest {

namespace {

// The length of the next slice: the time left, and under the hook no more than its idle time.
int32_t NextSlice(const platform::TDeadline& deadline) {
  int32_t slice = deadline.Unlimited() ? -1 : std::max(1, deadline.LeftMs());
  if (TAntiFreezeBase::IsHookActive()) {
    const int32_t idle = std::max(1, TAntiFreezeBase::Hook()->IdleTimeOut);
    slice = slice < 0 ? idle : std::min(slice, idle);
  }
  return slice;
}

}  // namespace

std::vector<std::string> LookUpForConnect(const std::string& host, int family,
                                          const platform::TDeadline& deadline) {
  TStack& stack = *SharedStack();
  if (deadline.Unlimited() && !TAntiFreezeBase::IsHookActive()) {
    if (family == AF_INET) return {stack.ResolveToAddress(host)};
    return stack.ResolveToAddresses(host);
  }
  bool waited = false;
  const auto watch = [&]() -> int32_t {
    if (waited) {
      if (deadline.Passed()) {
        throw EConnectTimeout(PhaseWithPeer(phResolve, host));
      }
      TAntiFreezeBase::RunHook(true, false);
    }
    waited = true;
    return NextSlice(deadline);
  };
  return stack.ResolveToAddressesWatched(host, family, watch);
}

}  // namespace proxytest
