#include "probe/probe_query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/text.h"

namespace proxytest {

namespace {

constexpr size_t kMaxTargetLength = 2048;

[[noreturn]] void BadRequest(const std::string& reason) {
  throw EProbeRefused(400, reason);
}

// The one value of name; a second or a missing one is a bad request.
std::string OnlyValue(const std::vector<std::pair<std::string, std::string>>& args,
                      const std::string& name) {
  std::optional<std::string> value;
  for (const auto& [key, text] : args) {
    if (key != name) continue;
    if (value) BadRequest("the parameter " + name + " is given more than once");
    value = text;
  }
  if (!value || value->empty()) BadRequest("the parameter " + name + " is missing");
  return *value;
}

bool HasControlOrSpace(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// Seconds as Prometheus sends them ("10", "9.5"); none when the header is absent.
std::optional<int32_t> ScrapeTimeoutMs(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  const std::string text = platform::Trim(*header);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 86400) {
    BadRequest("X-Prometheus-Scrape-Timeout-Seconds is no number of seconds: " + text);
  }
  return static_cast<int32_t>(seconds * 1000);
}

}  // namespace

TProbeQuery ParseProbeQuery(const std::vector<std::pair<std::string, std::string>>& args,
                            const std::optional<std::string>& scrape_timeout,
                            const std::map<std::string, TProbeModule>& modules) {
  for (const auto& arg : args) {
    if (arg.first != "module" && arg.first != "target") {
      BadRequest("unknown parameter " + arg.first);
    }
  }
  const std::string name = OnlyValue(args, "module");
  const auto found = modules.find(name);
  if (found == modules.end()) BadRequest("unknown module " + name);
  TProbeQuery query;
  query.Module = &found->second;
  query.Target = OnlyValue(args, "target");
  if (query.Target.size() > kMaxTargetLength) BadRequest("the target is too long");
  if (HasControlOrSpace(query.Target)) BadRequest("the target holds a space or control character");
  if (!platform::StartsText("http://", query.Target) &&
      !platform::StartsText("https://", query.Target)) {
    BadRequest("the target must be an http:// or https:// URL");
  }
  const size_t host_start = query.Target.find("//") + 2;
  if (host_start >= query.Target.size() || query.Target[host_start] == '/') {
    BadRequest("the target has no host");
  }
  if (!TargetAllowed(*query.Module, query.Target)) {
    throw EProbeRefused(403, "the target is not among the allowed_targets of module " + name);
  }
  query.DeadlineMs = query.Module->TimeoutMs;
  if (const std::optional<int32_t> scrape = ScrapeTimeoutMs(scrape_timeout)) {
    // Never below a small floor: a scrape time-out under the margin still gets a try.
    query.DeadlineMs =
        std::min(query.DeadlineMs, std::max<int32_t>(*scrape - kScrapeMarginMs, 100));
  }
  return query;
}

}  // namespace proxytest
