#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "component/phase.h"

namespace proxytest {

class THTTP;

// The step a failure ended, and the peer it talked to.
struct TFailedStep {
  TPhase Phase = phResolve;
  std::string Peer;
  std::string Target{};  // a CONNECT's target (an initializer, so two-field forms stay whole)
};

// Listens to the client's step reports, beside any other listener, to name the step a failure
// ended: the innermost step of the last failure to unwind, else the latest step still open, else
// (an error reply is judged after it was read) the last step that ran.
class TFailedStepWatch {
 public:
  explicit TFailedStepWatch(THTTP& client);
  ~TFailedStepWatch();
  TFailedStepWatch(const TFailedStepWatch&) = delete;
  TFailedStepWatch& operator=(const TFailedStepWatch&) = delete;

  // Forgets the steps of an earlier call.
  void Clear();
  std::optional<TFailedStep> Failed() const;

 private:
  void Note(const TPhaseReport& report);

  std::vector<TFailedStep> open_;
  std::optional<TFailedStep> last_;
  std::optional<TFailedStep> failed_;
  // A failure's steps end one after another as it unwinds, innermost first.
  bool unwinding_ = false;
  // Last, so that it is cancelled before the rest goes.
  TPhaseSubscription steps_;
};

// The failure's text with the step and its peer after it, "Socket Error # 10061: Connection
// refused. (TCP connect to 127.0.0.1:3128)"; as ErrorText when no step is known or the message
// names it already (a time-out does). In the process's language: the error box and the command
// line's error line show it.
std::string ErrorTextAt(std::exception_ptr failure, const std::optional<TFailedStep>& step);

}  // namespace proxytest
