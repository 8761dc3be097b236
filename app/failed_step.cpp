#include "app/failed_step.h"

#include <iterator>

#include "app/catalogue.h"
#include "app/error_report.h"
#include "http/http_client.h"
#include "platform/connection_errors.h"
#include "stack/socket_error.h"

namespace proxytest {

TFailedStepWatch::TFailedStepWatch(THTTP& client)
    : steps_(
          client.OnPhase.Add([this](TComponent*, const TPhaseReport& report) { Note(report); })) {}

void TFailedStepWatch::Clear() {
  open_.clear();
  last_.reset();
  failed_.reset();
  unwinding_ = false;
}

void TFailedStepWatch::Note(const TPhaseReport& report) {
  if (report.Outcome == poFact) return;  // the step goes on
  TFailedStep step{report.Phase, report.Peer, report.Target};
  if (report.Outcome == poStarted) {
    open_.push_back(step);
    last_ = step;
    failed_.reset();
    unwinding_ = false;
    return;
  }
  for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
    if (open->Phase == report.Phase) {
      open_.erase(std::next(open).base());
      break;
    }
  }
  if (report.Outcome == poSucceeded) {
    failed_.reset();
    unwinding_ = false;
  } else if (!unwinding_) {
    failed_ = step;
    unwinding_ = true;
  }
}

TFailedStepWatch::~TFailedStepWatch() = default;

std::optional<TFailedStep> TFailedStepWatch::Failed() const {
  if (failed_) return failed_;
  if (!open_.empty()) return open_.back();
  // Every step ended well: the reply itself is the failure, so it is named as the reply.
  if (last_ && last_->Phase == phBody) return TFailedStep{phFirstByte, last_->Peer};
  return last_;
}

namespace {

// The step a time-out's message names already; "" for any other failure.
std::string StepNamedBy(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EReadTimeout& timeout) {
    return timeout.Step;
  } catch (const EConnectTimeout& timeout) {
    return timeout.Step;
  } catch (...) {
    return std::string();
  }
}

}  // namespace

std::string ErrorTextAt(std::exception_ptr failure, const std::optional<TFailedStep>& step) {
  std::string text = ShownErrorText(failure);
  if (!step) return text;
  const std::string where = PhaseWithPeer(step->Phase, step->Peer, step->Target);
  if (StepNamedBy(failure) == where) return text;
  return text + " (" + TrMessage(where) + ")";
}

}  // namespace proxytest
