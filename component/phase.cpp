#include "component/phase.h"

#include <algorithm>
#include <utility>

namespace proxytest {

struct TPhaseListener {
  explicit TPhaseListener(TPhaseEvent event) : Event(std::move(event)) {}
  TPhaseEvent Event;
  // Cleared on cancel: a report being delivered skips it from then on.
  bool Active = true;
};

struct TPhaseListenerList {
  std::vector<std::shared_ptr<TPhaseListener>> Listeners;
};

// ---- TPhaseSubscription ----

TPhaseSubscription::TPhaseSubscription(std::weak_ptr<TPhaseListenerList> list,
                                       std::shared_ptr<TPhaseListener> listener)
    : list_(std::move(list)), listener_(std::move(listener)) {}

TPhaseSubscription::~TPhaseSubscription() {
  Cancel();
}

TPhaseSubscription::TPhaseSubscription(TPhaseSubscription&& other) noexcept
    : list_(std::move(other.list_)), listener_(std::move(other.listener_)) {}

TPhaseSubscription& TPhaseSubscription::operator=(TPhaseSubscription&& other) noexcept {
  if (this != &other) {
    Cancel();
    list_ = std::move(other.list_);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

void TPhaseSubscription::Cancel() {
  if (!listener_) return;
  listener_->Active = false;
  if (std::shared_ptr<TPhaseListenerList> list = list_.lock()) {
    std::erase(list->Listeners, listener_);
  }
  listener_.reset();
  list_.reset();
}

bool TPhaseSubscription::Active() const {
  return listener_ && !list_.expired();
}

// ---- TPhaseListeners ----

TPhaseListeners::TPhaseListeners() : list_(std::make_shared<TPhaseListenerList>()) {}

TPhaseListeners::~TPhaseListeners() = default;

TPhaseSubscription TPhaseListeners::Add(TPhaseEvent listener) {
  auto entry = std::make_shared<TPhaseListener>(std::move(listener));
  list_->Listeners.push_back(entry);
  return TPhaseSubscription(list_, std::move(entry));
}

bool TPhaseListeners::Empty() const {
  return list_->Listeners.empty();
}

void TPhaseListeners::Deliver(TComponent* sender, const TPhaseReport& report,
                              std::exception_ptr& first_failure) const {
  if (list_->Listeners.empty()) return;
  // A copy, so that a listener may add or cancel listeners while it is told.
  const auto listeners = list_->Listeners;
  for (const auto& listener : listeners) {
    if (!listener->Active || !listener->Event) continue;
    try {
      listener->Event(sender, report);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
}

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

std::string PhaseWithPeer(TPhase phase, const std::string& peer, const std::string& target) {
  if (phase == phConnect && !target.empty())
    return PhaseName(phase) + " " + target + " via " + peer;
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

TPhaseScope::TPhaseScope(TPhaseReporter& reporter, TPhase phase, std::string peer,
                         std::string target)
    : reporter_(reporter) {
  report_.Phase = phase;
  report_.Peer = std::move(peer);
  report_.Target = std::move(target);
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

void TPhaseScope::ReportFact(THTTPHead head) {
  TPhaseReport fact = report_;
  fact.Outcome = poFact;
  fact.Ended = TPhaseReport::Clock::now();
  fact.Head = std::move(head);
  reporter_.ReportPhase(fact);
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
