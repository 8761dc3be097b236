#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "component/phase.h"
#include "platform/base_component.h"

namespace proxytest {

// Status values, each with its fixed text (a "%s" takes the report's argument).
enum TStatus {
  hsResolving,      // "Resolving hostname %s."
  hsConnecting,     // "Connecting to %s."
  hsConnected,      // "Connected."
  hsDisconnecting,  // "Disconnecting."
  hsDisconnected,   // "Disconnected."
  hsStatusText,     // "%s"
  ftpTransfer,      // "%s"
  ftpReady,         // "%s"
  ftpAborted        // "%s"
};

enum TWorkMode { wmRead, wmWrite };

class TComponent;

using TStatusEvent =
    std::function<void(TComponent* sender, TStatus status, const std::string& text)>;
using TWorkEvent = std::function<void(TComponent* sender, TWorkMode mode, int32_t count)>;
using TWorkBeginEvent = std::function<void(TComponent* sender, TWorkMode mode, int32_t count_max)>;
using TWorkEndEvent = std::function<void(TComponent* sender, TWorkMode mode)>;

// The base of every network component: status reports with fixed texts, nested progress
// reports per work mode, and the lifetime of the process-wide socket stack, which exists
// exactly while at least one TComponent does.
class TComponent : public TBaseComponent, public TPhaseReporter {
 public:
  // The first live component makes the shared socket stack; the last one frees it.
  explicit TComponent(platform::TFrameworkComponent* owner = nullptr);
  ~TComponent() override;

  // The number of TComponents alive in the process.
  static int32_t LiveComponentCount();

  // Fires OnStatus with the status's text formatted with the argument ("" without one).
  void ReportStatus(TStatus status, const std::string& argument = std::string());
  static std::string StatusText(TStatus status, const std::string& argument);

  // Only the outermost StartWork/FinishWork pair of a mode fires OnWorkBegin/OnWorkEnd;
  // OnWork carries the running total since that outermost StartWork.
  virtual void StartWork(TWorkMode mode, int32_t maximum);
  virtual void ReportWork(TWorkMode mode, int32_t count);
  virtual void FinishWork(TWorkMode mode);

  // Tells OnPhase's listeners with this component as the sender, then passes the report to the
  // relay. Every listener hears the report; the first exception one raised is raised again
  // after all of them have.
  void ReportPhase(const TPhaseReport& report) override;
  // The component that hears this one's phases as well: a connection relays the steps its
  // IO handler runs, so a listener on the connection hears every step of a call. Linked, not
  // owned; the connection sets and clears it with its IO handler link.
  TComponent* PhaseRelay() const { return phase_relay_; }
  // Whether a report would reach any listener, here or through the relay: a fact that costs
  // something to gather is gathered only then.
  bool PhaseHeard() const;
  void SetPhaseRelay(TComponent* relay) { phase_relay_ = relay; }

  TStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;
  // A step started or ended (see TPhase); the sender is the component that ran it. Listeners
  // are added with OnPhase.Add and stay while the subscription it returns does.
  TPhaseListeners OnPhase;

 private:
  // Reports of sender (this one or one whose relay this is).
  void DeliverPhase(TComponent* sender, const TPhaseReport& report,
                    std::exception_ptr& first_failure);

  TComponent* phase_relay_ = nullptr;
  struct WorkState {
    int32_t position = 0;
    int32_t maximum = 0;
    int32_t level = 0;
  };
  WorkState work_[2];
};

}  // namespace proxytest
