#include "component/phase.h"

#include "component/component.h"

namespace proxytest {

long long TPhaseReport::ElapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Ended - Started).count();
}

std::string PhaseName(TPhase phase) {
  switch (phase) {
    case phResolve:
      return "name resolution";
    case phTcpConnect:
      return "TCP connect";
    case phSocksHandshake:
      return "SOCKS handshake";
    case phProxyAuth:
      return "proxy authentication";
    case phConnect:
      return "CONNECT";
    case phTlsHandshake:
      return "TLS handshake";
    case phRequestWrite:
      return "request";
    case phFirstByte:
      return "reply";
    case phBody:
      return "reply body";
  }
  return std::string();
}

std::string PhaseWithPeer(TPhase phase, const std::string& peer) {
  switch (phase) {
    case phResolve:
      return "name resolution of " + peer;
    case phTcpConnect:
    case phConnect:
    case phRequestWrite:
      return PhaseName(phase) + " to " + peer;
    case phFirstByte:
    case phBody:
      return PhaseName(phase) + " from " + peer;
    case phSocksHandshake:
    case phProxyAuth:
    case phTlsHandshake:
      break;
  }
  return PhaseName(phase) + " with " + peer;
}

TPhaseScope::TPhaseScope(TComponent& reporter, TPhase phase, std::string peer)
    : reporter_(reporter) {
  report_.Phase = phase;
  report_.Peer = std::move(peer);
  report_.Started = TPhaseReport::Clock::now();
  report_.Ended = report_.Started;
  reporter_.ReportPhase(report_);
}

TPhaseScope::~TPhaseScope() {
  if (ended_) return;
  try {
    End(poFailed);
  } catch (...) {
    // A handler that raises while the step unwinds cannot replace the step's own failure.
  }
}

void TPhaseScope::Succeed(const std::string& detail) {
  if (ended_) return;
  if (!detail.empty()) report_.Detail = detail;
  End(poSucceeded);
}

void TPhaseScope::Fail(const std::string& why) {
  if (ended_) return;
  report_.Detail = why;
  End(poFailed);
}

void TPhaseScope::End(TPhaseOutcome outcome) {
  ended_ = true;
  report_.Outcome = outcome;
  report_.Ended = TPhaseReport::Clock::now();
  reporter_.ReportPhase(report_);
}

}  // namespace proxytest
