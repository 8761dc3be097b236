#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"
#include "component/phase.h"

namespace proxytest {

class THTTP;

// The window's status line: what a click is doing, and how it ended, in the user's words and
// language (app/catalogue). Every text of the line is made here, so a window only draws it.

// A step running: "Connecting to proxy.example:3128… 2 s of 20 s" ("Conectando a
// proxy.example:3128… 2 s de 20 s"). The elapsed time in whole
// seconds; the limit left off when there is none (0).
std::string BusyStatusText(TPhase phase, const std::string& peer, int64_t elapsed_ms,
                           int32_t limit_ms);
// Before the first step of a click has started.
std::string StartingStatusText();

// How a reply came: its status, the click's time, the body's size, the route, the login.
struct TReplyRoute {
  std::string Status;  // "200 OK"
  int64_t Milliseconds = 0;
  uint64_t Bytes = 0;
  std::string Proxy;   // "proxy.example:3128"; empty for a direct request
  std::string Scheme;  // the proxy login's scheme ("Basic"); empty for none
};
// "200 OK · 143 ms · 57 bytes · via proxy.example:3128 (Basic)"; "… · direct" without a proxy.
std::string ReplyStatusText(const TReplyRoute& reply);
// A click that failed in a step (none: before any step), after so long.
std::string FailedStatusText(const std::optional<TPhase>& phase, const std::string& peer,
                             int64_t elapsed_ms);
// A click the user cancelled after so long.
std::string CancelledStatusText(int64_t elapsed_ms);
// ProxyServer=auto found no HTTP proxy for the edits; `source` is the finding's own line.
std::string NoProxyFoundStatusText(const std::string& source);

// "143 ms" under a second, "2.4 s" ("2,4 s") from a second on.
std::string DurationText(int64_t milliseconds);

// The limit a step waits under with these settings: the connect's for the name, the connect
// and the SOCKS handshake, the read's for the rest; 0 for none.
int32_t StepLimitMs(TPhase phase, const TSettings& settings);

// Listens to the client's step reports during a click, beside any other listener: which step
// runs, since when, and which login scheme the last request to the proxy carried.
class TClickProgress {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TClickProgress(THTTP& client);
  TClickProgress(const TClickProgress&) = delete;
  TClickProgress& operator=(const TClickProgress&) = delete;

  // A click starts now: what an earlier one left is forgotten.
  void Start();
  // The step running, if any, and when it started.
  const std::optional<TPhaseReport>& Step() const { return step_; }
  int64_t ClickMs() const;
  int64_t StepMs() const;
  // The scheme word of the last Proxy-Authorization sent ("" for none).
  const std::string& ProxyScheme() const { return proxy_scheme_; }

  // A step started or ended: the line may read otherwise now.
  std::function<void()> OnChange;

 private:
  void Note(const TPhaseReport& report);

  Clock::time_point click_start_ = Clock::now();
  std::optional<TPhaseReport> step_;
  std::string proxy_scheme_;
  TPhaseSubscription steps_;
};

}  // namespace proxytest
