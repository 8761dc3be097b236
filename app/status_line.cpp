#include "app/status_line.h"

#include "app/catalogue.h"
#include "http/http_client.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// The texts of the line are English originals translated by the catalogue (po/); the marks
// between them are the same in every language. UTF-8.
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // …
constexpr const char* kSeparator = " \xC2\xB7 ";   // " · "

// What a step is doing, with its peer.
std::string StepPhrase(TPhase phase, const std::string& peer) {
  switch (phase) {
    case phResolve:
      return TrArgs("Resolving %1", {peer});
    case phTcpConnect:
      return TrArgs("Connecting to %1", {peer});
    case phSocksHandshake:
      return TrArgs("Negotiating SOCKS with %1", {peer});
    case phProxyAuth:
      return TrArgs("Logging in to the proxy %1", {peer});
    case phConnect:
      return TrArgs("Opening the tunnel through %1", {peer});
    case phTlsHandshake:
      return TrArgs("Negotiating TLS with %1", {peer});
    case phRequestWrite:
      return TrArgs("Sending the request to %1", {peer});
    case phFirstByte:
      return TrArgs("Waiting for the reply from %1", {peer});
    case phBody:
      break;
  }
  return TrArgs("Receiving the reply from %1", {peer});
}

// Whole seconds; a limit that is not whole keeps one decimal, with the language's decimal mark.
std::string SecondsText(int64_t milliseconds, bool whole) {
  if (whole || milliseconds % 1000 == 0)
    return TrArgs("%1 s", {std::to_string(milliseconds / 1000)});
  const int64_t tenths = (milliseconds + 50) / 100;
  return TrArgs("%1.%2 s", {std::to_string(tenths / 10), std::to_string(tenths % 10)});
}

}  // namespace

std::string DurationText(int64_t milliseconds) {
  if (milliseconds < 1000) return TrArgs("%1 ms", {std::to_string(milliseconds)});
  return SecondsText(milliseconds, false);
}

std::string BusyStatusText(TPhase phase, const std::string& peer, int64_t elapsed_ms,
                           int32_t limit_ms) {
  const std::string step = StepPhrase(phase, peer) + kEllipsis;
  const std::string elapsed = SecondsText(elapsed_ms, true);
  if (limit_ms <= 0) return step + " " + elapsed;
  return TrArgs("%1 %2 of %3", {step, elapsed, SecondsText(limit_ms, false)});
}

std::string StartingStatusText() {
  return Tr("Starting the test") + kEllipsis;
}

std::string ReplyStatusText(const TReplyRoute& reply) {
  const std::string size =
      TrArgs(reply.Bytes == 1 ? "%1 byte" : "%1 bytes", {std::to_string(reply.Bytes)});
  const std::string text =
      reply.Status + kSeparator + DurationText(reply.Milliseconds) + kSeparator + size + kSeparator;
  if (reply.Proxy.empty()) return text + Tr("direct");
  if (reply.Scheme.empty()) return text + TrArgs("via %1", {reply.Proxy});
  return text + TrArgs("via %1 (%2)", {reply.Proxy, reply.Scheme});
}

std::string FailedStatusText(const std::optional<TPhase>& phase, const std::string& peer,
                             int64_t elapsed_ms) {
  if (!phase) return TrArgs("Failed after %1", {DurationText(elapsed_ms)});
  return TrArgs("Failed after %1: %2", {DurationText(elapsed_ms), StepPhrase(*phase, peer)});
}

std::string CancelledStatusText(int64_t elapsed_ms) {
  return TrArgs("Cancelled after %1", {DurationText(elapsed_ms)});
}

std::string NoProxyFoundStatusText(const std::string& source) {
  return TrArgs("No HTTP proxy found (auto): %1", {TrMessage(source)});
}

int32_t StepLimitMs(TPhase phase, const TSettings& settings) {
  switch (phase) {
    case phResolve:
    case phTcpConnect:
    case phSocksHandshake:
      return settings.ConnectTimeout;
    default:
      return settings.ReadTimeout;
  }
}

TClickProgress::TClickProgress(THTTP& client)
    : steps_(
          client.OnPhase.Add([this](TComponent*, const TPhaseReport& report) { Note(report); })) {}

void TClickProgress::Start() {
  click_start_ = Clock::now();
  step_.reset();
  proxy_scheme_.clear();
}

int64_t TClickProgress::ClickMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - click_start_).count();
}

int64_t TClickProgress::StepMs() const {
  if (!step_) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step_->Started)
      .count();
}

void TClickProgress::Note(const TPhaseReport& report) {
  if (report.Outcome == poFact) {
    // The login the proxy got is the scheme word of the last credentials sent to it (a
    // request inside the tunnel carries none).
    if (!report.Head || report.Head->Direction != hdSent) return;
    for (const std::string& line : report.Head->Lines) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos ||
          !platform::SameText(platform::Trim(line.substr(0, colon)), "Proxy-Authorization"))
        continue;
      const std::string value = platform::Trim(line.substr(colon + 1));
      proxy_scheme_ = value.substr(0, value.find(' '));
    }
    return;
  }
  // The step that started last runs until it ends; a step that ends shows the one around it,
  // or the last one until the next starts.
  if (report.Outcome == poStarted) {
    step_ = report;
    if (OnChange) OnChange();
  }
}

}  // namespace proxytest
