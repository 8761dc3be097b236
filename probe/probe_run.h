#pragma once

#include <string>

#include "app/settings.h"
#include "probe/probe_module.h"
#include "probe/probe_result.h"

namespace proxytest {

// One click of the module against target through the module's proxy, ending within
// deadline_ms (proxy_url auto: its discovery too). The settings give the access token and the
// rest the click sends; their limits are narrowed to the deadline. Never raises for what the
// click meets. A module with diagnose runs the diagnosis instead
// (RunDiagnosisProbe).
TProbeResult RunProbe(const TSettings& settings, const TProbeModule& module,
                      const std::string& target, int32_t deadline_ms);

}  // namespace proxytest
