#pragma once

#include <string>
#include <vector>

#include "platform/deadline.h"

namespace proxytest {

// The addresses a connect goes to: those of host of the family (AF_UNSPEC for both, AF_INET for
// IPv4 only), as the stack resolves them, the name's lookup within the connect's deadline:
// EConnectTimeout "Connect timed out. (name resolution of host)" once it has passed. The lookup
// is then watched in slices (on a thread of its own), and while the anti-freeze hook is active
// the slices are at most its idle time with the hook run between them, so a cancel abandons
// the lookup too. Without a deadline or a hook, the resolver's own wait.
std::vector<std::string> LookUpForConnect(const std::string& host, int family,
                                          const platform::TDeadline& deadline);

}  // namespace proxytest
