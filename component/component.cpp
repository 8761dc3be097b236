#include "component/component.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/sync.h"
#include "stack/platform_stack.h"

namespace proxytest {

namespace {

// Serialises the count of live components with the shared stack's creation and release, so
// components can come and go on any thread.
platform::TCriticalSection& StackLock() {
  static platform::TCriticalSection lock;
  return lock;
}

int32_t live_components = 0;

}  // namespace

TComponent::TComponent(platform::TFrameworkComponent* owner) : TBaseComponent(owner) {
  std::lock_guard<platform::TCriticalSection> guard(StackLock());
  if (++live_components == 1) {
    try {
      SetSharedStack(MakeStack());
    } catch (...) {
      // This component never comes to life, so it must not stay counted.
      --live_components;
      throw;
    }
  }
}

TComponent::~TComponent() {
  std::lock_guard<platform::TCriticalSection> guard(StackLock());
  if (--live_components == 0) SetSharedStack(nullptr);
}

void TComponent::ReportPhase(const TPhaseReport& report) {
  std::exception_ptr failure;
  DeliverPhase(this, report, failure);
  if (failure) std::rethrow_exception(failure);
}

void TComponent::DeliverPhase(TComponent* sender, const TPhaseReport& report,
                              std::exception_ptr& first_failure) {
  OnPhase.Deliver(sender, report, first_failure);
  if (phase_relay_ != nullptr && phase_relay_ != this) {
    phase_relay_->DeliverPhase(sender, report, first_failure);
  }
}

bool TComponent::PhaseHeard() const {
  if (!OnPhase.Empty()) return true;
  return phase_relay_ != nullptr && phase_relay_ != this && phase_relay_->PhaseHeard();
}

int32_t TComponent::LiveComponentCount() {
  std::lock_guard<platform::TCriticalSection> guard(StackLock());
  return live_components;
}

std::string TComponent::StatusText(TStatus status, const std::string& argument) {
  switch (status) {
    case hsResolving:
      return "Resolving hostname " + argument + ".";
    case hsConnecting:
      return "Connecting to " + argument + ".";
    case hsConnected:
      return "Connected.";
    case hsDisconnecting:
      return "Disconnecting.";
    case hsDisconnected:
      return "Disconnected.";
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted:
      return argument;
  }
  return argument;
}

void TComponent::ReportStatus(TStatus status, const std::string& argument) {
  if (OnStatus) OnStatus(this, status, StatusText(status, argument));
}

void TComponent::StartWork(TWorkMode mode, int32_t maximum) {
  WorkState& work = work_[mode];
  if (++work.level == 1) {
    work.maximum = maximum;
    work.position = 0;
    if (OnWorkBegin) OnWorkBegin(this, mode, maximum);
  }
}

void TComponent::ReportWork(TWorkMode mode, int32_t count) {
  WorkState& work = work_[mode];
  if (work.level < 1) return;
  // The total is 32 bits wide, as the event carries it: a longer transfer (a body until the
  // close past 2 GiB) stays at the largest total instead of wrapping below zero.
  work.position = static_cast<int32_t>(
      std::min<int64_t>(int64_t{work.position} + count, std::numeric_limits<int32_t>::max()));
  if (OnWork) OnWork(this, mode, work.position);
}

void TComponent::FinishWork(TWorkMode mode) {
  WorkState& work = work_[mode];
  if (work.level == 1 && OnWorkEnd) OnWorkEnd(this, mode);
  --work.level;
}

}  // namespace proxytest
