#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "diagnosis/diagnosis.h"
#include "probe/probe_module.h"
#include "probe/probe_result.h"

namespace proxytest {

// One diagnosis of the module's proxy for target (module.Diagnose), every hop checked on its
// own, ending within deadline_ms (proxy_url auto: its discovery too). The verdict becomes the
// metrics: each check that ran is a hop (proxy_source, resolve, connect, speaks_http,
// proxy_auth, connect_tunnel, tls, reply) with its outcome and time, and the failure class is
// the one proxytest-cli --diagnose exits with. Never raises for what the checks meet.
TProbeResult RunDiagnosisProbe(const TSettings& settings, const TProbeModule& module,
                               const std::string& target, int32_t deadline_ms);

// What a finished diagnosis tells as metrics (the part of RunDiagnosisProbe without the
// network): hops, their times, the reply's status and version, the TLS version, inspection,
// the scheme the proxy accepted, the class; a status the module lists as valid is a success.
void NoteDiagnosis(const TDiagnosis& diagnosis, const TProbeModule& module, TProbeResult& result);

}  // namespace proxytest
