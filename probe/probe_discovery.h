#pragma once

#include <string>

#include "app/settings.h"
#include "discovery/proxy_discovery.h"
#include "platform/deadline.h"
#include "probe/probe_module.h"

namespace proxytest {

// What discovery found for a module of proxy_url: auto.
struct TProbeDiscovery {
  TProxyDiscovery Discovery;
  // Where the winner came from ("environment variable http_proxy", "PAC file URL (given by the
  // user)"), every secret of the probe masked: fit for a label.
  std::string Source;
};

// Discovery for target as the click does it (the environment, the desktop, the settings' PAC
// file), ended by the probe's deadline as a whole: a slow PAC server cannot hold the probe past
// it. Raises as DiscoverProxy does; EPacScriptError with pfTimeout when the deadline cut it off.
TProbeDiscovery DiscoverForProbe(const TSettings& settings, const TProbeModule& module,
                                 const std::string& target, const platform::TDeadline& deadline);

// text with the probe's secrets masked: the settings' and the module's, the password in the
// user info of any URL in text and of the settings' PAC URL, and those of the discovered proxies.
std::string MaskProbeSecrets(const TSettings& settings, const TProbeModule& module,
                             const TProxyDiscovery* discovery, const std::string& text);

}  // namespace proxytest
