#pragma once

#include <ostream>

#include <vector>

#include "app/failure_class.h"
#include "app/proxy_click.h"
#include "app/settings.h"
#include "cli/cli_options.h"
#include "diagnosis/diagnosis.h"

namespace proxytest {

// Milliseconds each wait of a diagnosis gets when neither --timeout nor the settings give a
// limit: a diagnosis always ends.
inline constexpr int32_t kDiagnosisTimeoutMs = 10000;

// proxytest-cli --diagnose and --batch: the checks of each run as they end on out, then the
// verdict as the last line (a batch: one table row per pair); the JSON and text reports to
// their files; a live progress line on err when it is a terminal. Secrets are masked in
// everything written. Returns 0 when every run is reachable, else the exit status of the first
// unreachable run's class (DiagnosisFailureClass); 1 when a report cannot be written.
int RunDiagnoseCli(const TCliOptions& options, const TSettings& settings,
                   const TProxyTestFields& fields, std::ostream& out, std::ostream& err,
                   bool progress_terminal);

}  // namespace proxytest
