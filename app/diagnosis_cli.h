#pragma once

#include <ostream>

#include "app/cli_options.h"
#include "app/proxy_click.h"
#include "app/settings.h"

namespace proxytest {

// Milliseconds each wait of a diagnosis gets when neither --timeout nor the settings give a
// limit: a diagnosis always ends.
inline constexpr int32_t kDiagnosisTimeoutMs = 10000;

// proxytest-cli --diagnose and --batch: the checks of each run as they end on out, then the
// verdict as the last line (a batch: one table row per pair); the JSON and text reports to
// their files; a live progress line on err when it is a terminal. Secrets are masked in
// everything written. Returns 0 when every run is reachable, 1 otherwise.
int RunDiagnoseCli(const TCliOptions& options, const TSettings& settings,
                   const TProxyTestFields& fields, std::ostream& out, std::ostream& err,
                   bool progress_terminal);

}  // namespace proxytest
