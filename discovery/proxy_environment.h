#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery/proxy_candidate.h"

namespace proxytest {

// Reads one environment variable; nothing when it is not set. Tests hand in a table.
using TEnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The proxy the environment names for a URL of this scheme, host and port, with curl's rules:
// "<scheme>_proxy", then "<SCHEME>_PROXY" except for http (only the lower-case http_proxy, since
// HTTP_PROXY can be set by a web server's request header), then all_proxy and ALL_PROXY; an
// empty value counts as not set. A host that no_proxy (or NO_PROXY) lists goes DIRECT.
// Nothing when no proxy variable applies; EProxyDiscoveryError for a value that cannot be read.
std::optional<TProxyFinding> ProxyFromEnvironment(const std::string& scheme,
                                                  const std::string& host, int32_t port,
                                                  const TEnvironmentLookup& environment);

}  // namespace proxytest
