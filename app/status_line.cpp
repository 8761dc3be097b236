#include "app/status_line.h"

#include "http/http_client.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// The texts of the line, in one place. UTF-8.
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // …
constexpr const char* kSeparator = " \xC2\xB7 ";   // " · "
constexpr const char* kStarting = "Iniciando o teste";
constexpr const char* kOf = " de ";
constexpr const char* kVia = "via ";
constexpr const char* kDirect = "direto";
constexpr const char* kByte = " byte";
constexpr const char* kBytes = " bytes";
constexpr const char* kFailedAfter = "Falhou ap\xC3\xB3s ";
constexpr const char* kCancelledAfter = "Cancelado ap\xC3\xB3s ";
constexpr const char* kNoProxyFound = "Nenhum proxy HTTP encontrado (auto): ";

// What a step is doing, with its peer.
std::string StepPhrase(TPhase phase, const std::string& peer) {
  switch (phase) {
    case phResolve:
      return "Resolvendo " + peer;
    case phTcpConnect:
      return "Conectando a " + peer;
    case phSocksHandshake:
      return "Negociando SOCKS com " + peer;
    case phProxyAuth:
      return "Autenticando no proxy " + peer;
    case phConnect:
      return "Abrindo o t\xC3\xBAnel por " + peer;
    case phTlsHandshake:
      return "Negociando TLS com " + peer;
    case phRequestWrite:
      return "Enviando o pedido a " + peer;
    case phFirstByte:
      return "Aguardando a resposta de " + peer;
    case phBody:
      break;
  }
  return "Recebendo a resposta de " + peer;
}

// Whole seconds; a limit that is not whole keeps one decimal, with a comma.
std::string SecondsText(int64_t milliseconds, bool whole) {
  if (whole || milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  const int64_t tenths = (milliseconds + 50) / 100;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " s";
}

}  // namespace

std::string DurationText(int64_t milliseconds) {
  if (milliseconds < 1000) return std::to_string(milliseconds) + " ms";
  return SecondsText(milliseconds, false);
}

std::string BusyStatusText(TPhase phase, const std::string& peer, int64_t elapsed_ms,
                           int32_t limit_ms) {
  std::string text = StepPhrase(phase, peer) + kEllipsis + " " + SecondsText(elapsed_ms, true);
  if (limit_ms > 0) text += kOf + SecondsText(limit_ms, false);
  return text;
}

std::string StartingStatusText() {
  return std::string(kStarting) + kEllipsis;
}

std::string ReplyStatusText(const TReplyRoute& reply) {
  std::string text = reply.Status + kSeparator + DurationText(reply.Milliseconds) + kSeparator +
                     std::to_string(reply.Bytes) + (reply.Bytes == 1 ? kByte : kBytes) + kSeparator;
  if (reply.Proxy.empty()) return text + kDirect;
  text += kVia + reply.Proxy;
  if (!reply.Scheme.empty()) text += " (" + reply.Scheme + ")";
  return text;
}

std::string FailedStatusText(const std::optional<TPhase>& phase, const std::string& peer,
                             int64_t elapsed_ms) {
  std::string text = kFailedAfter + DurationText(elapsed_ms);
  if (phase) text += ": " + StepPhrase(*phase, peer);
  return text;
}

std::string CancelledStatusText(int64_t elapsed_ms) {
  return kCancelledAfter + DurationText(elapsed_ms);
}

std::string NoProxyFoundStatusText(const std::string& source) {
  return kNoProxyFound + source;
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
