#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/form1_model.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_report.h"
#include "diagnosis/diagnosis_run.h"

namespace proxytest {

// The run's request for what a window asks (the typed fields, named as their source).
TDiagnosisRequest DiagnosisRequestOf(const TFormDiagnosisRequest& asked);

// What a window's report view decides, without its toolkit: the heading, one diagnose run of the
// typed fields on a thread of its own (on clients of its own, so the window's connection is not
// touched), each check as a line to show as it ends and the verdict last, then the report as
// text for Copy and saved as text or JSON. Every line and report has the run's secrets masked.
//
// The events come on the session's thread: a window hands them to its own UI thread before it
// draws. Cancel (and the destructor, which waits for the run after it) ends the run inside
// the wait it is in: the check's connection is closed by the run's own thread as it unwinds,
// and nothing more is told.
class TDiagnosisSession {
 public:
  using TSessionEvent = std::function<void(TDiagnosisSession* sender)>;

  // What the view shows when SaveReport fails, before the path.
  static constexpr const char* kSaveFailure = "The report could not be written to ";

  explicit TDiagnosisSession(const TFormDiagnosisRequest& asked);
  ~TDiagnosisSession();
  TDiagnosisSession(const TDiagnosisSession&) = delete;
  TDiagnosisSession& operator=(const TDiagnosisSession&) = delete;

  // The first line, to show before the run starts: what is checked through which proxy.
  const std::string& Heading() const { return heading_; }
  // Starts the run; once, after the events are set.
  void Start();
  // True once the run has ended and its report is complete; it stays so.
  bool Finished() const;
  // The view is going: the run stops at its next wait (a slice of kCancelSliceMs at most) and
  // tells nothing more, neither a line nor the end. Any thread; again does nothing.
  void Cancel() { cancelled_ = true; }
  // How long a wait of the run goes on before it looks for a cancel.
  static constexpr int32_t kCancelSliceMs = 50;
  // The report as text, as Copy puts it on the clipboard ("" before the end).
  std::string ReportText() const;
  // What a view shows first once the run has ended: the verdict line, then for a hop that
  // failed the line of its fix ("fix: …"). "" before the end.
  std::string Summary() const;
  // Whether a line told by OnLine is that of a check that failed, for a view to mark it.
  static bool IsFailedLine(const std::string& line);
  // Writes the report to path: JSON when it ends in ".json" (in any case), text otherwise.
  // False when the file cannot be written.
  bool SaveReport(const std::string& path) const;
  // The line the view shows when SaveReport(path) failed.
  static std::string SaveFailureLine(const std::string& path);

  // A line to show below the ones before: each check as it ends, then "verdict: …".
  std::function<void(TDiagnosisSession* sender, const std::string& line)> OnLine;
  // The run has ended, after its verdict line: Finished() is true and the report complete.
  TSessionEvent OnEnd;

 private:
  void Run();
  void Ended(const TDiagnosis& run);

  const TSettings settings_;
  const TDiagnosisRequest request_;
  const TReportSecrets secrets_;
  const std::string heading_;
  mutable std::mutex mutex_;
  // Guarded by mutex_: the worker sets them at the end, the window reads them.
  std::vector<TDiagnosis> runs_;
  bool finished_ = false;
  std::atomic<bool> cancelled_{false};
  // Last, so that it ends before anything it reads goes.
  std::jthread worker_;
};

}  // namespace proxytest
