#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "probe/probe_module.h"

namespace proxytest {

// A request the endpoint does not run: the HTTP status it is answered with (400 for a query
// that cannot be read, 403 for a target the module does not allow) and the reason, which is
// the answer's body.
class EProbeRefused : public EException {
 public:
  EProbeRefused(int status, const std::string& reason) : EException(reason), Status(status) {}
  int Status;
};

// What Prometheus leaves for the answer to travel back: the deadline is the scrape time-out less
// this, so the probe's own answer comes in time.
inline constexpr int32_t kScrapeMarginMs = 500;

struct TProbeQuery {
  const TProbeModule* Module = nullptr;
  std::string Target;
  int32_t DeadlineMs = 0;
};

// Reads /probe's arguments (in the order given, decoded) and the
// X-Prometheus-Scrape-Timeout-Seconds header's value, if any. module and target are required,
// once each; the target is an http:// or https:// URL the module allows. The deadline is the
// smaller of the module's timeout and the scrape time-out less kScrapeMarginMs.
TProbeQuery ParseProbeQuery(const std::vector<std::pair<std::string, std::string>>& args,
                            const std::optional<std::string>& scrape_timeout,
                            const std::map<std::string, TProbeModule>& modules);

}  // namespace proxytest
