#include "diagnosis/diagnosis_session.h"

#include <fstream>
#include <string_view>

#include "app/catalogue.h"
#include "app/proxy_click.h"
#include "component/anti_freeze.h"

namespace proxytest {

namespace {

// A view shows each block as lines of its own: without the blank space that ends the block or
// leads it.
std::string Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// ".json" at the end, its letters in any case.
bool NamesJson(std::string_view path) {
  constexpr std::string_view kJson = ".json";
  if (path.size() < kJson.size()) return false;
  const std::string_view end = path.substr(path.size() - kJson.size());
  for (size_t i = 0; i < kJson.size(); ++i) {
    const char c = end[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kJson[i]) return false;
  }
  return true;
}

// The run's own hook on its thread's waits: once the view is going, the wait the run is in
// ends with ECancelled, and so does every later one, so each check unwinds at once and its
// connection is closed there, by the thread that used it.
class TCancelHook : public TAntiFreezeBase {
 public:
  explicit TCancelHook(const std::atomic<bool>& cancelled)
      : TAntiFreezeBase(TThreadOnly{}), cancelled_(cancelled) {
    IdleTimeOut = TDiagnosisSession::kCancelSliceMs;
    OnlyWhenIdle = false;  // after each send, too
  }
  void KeepResponsive() override {
    if (cancelled_) throw ECancelled();
  }

 private:
  const std::atomic<bool>& cancelled_;
};

// The verdict line and a failed check's start, as the text report writes them in the process's
// language.
std::string VerdictLine(const TDiagnosis& run, const TReportSecrets& secrets) {
  return Tr("verdict") + ": " + secrets.Mask(TrMessage(run.Verdict()));
}

std::string FailedStart() {
  return "[" + Tr("failed") + "]";
}

}  // namespace

TDiagnosisRequest DiagnosisRequestOf(const TFormDiagnosisRequest& asked) {
  TDiagnosisRequest request;
  request.Fields = asked.Fields;
  request.ProxySource = asked.ProxySource;
  request.CaFile = asked.CaFile;
  request.TimeoutMs = asked.TimeoutMs;
  return request;
}

TDiagnosisSession::TDiagnosisSession(const TFormDiagnosisRequest& asked)
    : settings_(asked.Settings),
      request_(DiagnosisRequestOf(asked)),
      secrets_(SecretsOf(asked.Settings, asked.Fields)),
      heading_(Trimmed(DiagnosisHeading(asked.Fields, secrets_))) {}

TDiagnosisSession::~TDiagnosisSession() {
  Cancel();
  if (worker_.joinable()) worker_.join();
}

void TDiagnosisSession::Start() {
  worker_ = std::jthread([this] { Run(); });
}

void TDiagnosisSession::Run() {
  TCancelHook hook(cancelled_);
  const TThreadHookScope waits(hook);
  TDiagnosisRun run(settings_, request_);
  run.OnCheck = [this](const TCheckResult& check) {
    // A check may take a cancel for a failure of its own; its line is not told, and the run
    // stops here.
    if (cancelled_) throw ECancelled();
    if (OnLine) OnLine(this, Trimmed(DiagnosisCheckText(check, secrets_)));
  };
  try {
    Ended(run.Run());
  } catch (const ECancelled&) {
    // Nobody is waiting for the report any more.
  }
}

void TDiagnosisSession::Ended(const TDiagnosis& run) {
  if (cancelled_) return;
  if (OnLine) OnLine(this, VerdictLine(run, secrets_));
  {
    const std::lock_guard lock(mutex_);
    runs_ = {run};
    finished_ = true;
  }
  if (OnEnd) OnEnd(this);
}

bool TDiagnosisSession::Finished() const {
  const std::lock_guard lock(mutex_);
  return finished_;
}

std::string TDiagnosisSession::ReportText() const {
  const std::lock_guard lock(mutex_);
  return DiagnosisText(runs_, secrets_);
}

std::string TDiagnosisSession::Summary() const {
  const std::lock_guard lock(mutex_);
  if (runs_.empty()) return "";
  const TDiagnosis& run = runs_.front();
  std::string summary = VerdictLine(run, secrets_);
  const TCheckResult* failure = run.FirstFailure();
  if (failure != nullptr && !failure->Fix.empty())
    summary += "\n" + Tr("fix") + ": " + secrets_.Mask(TrMessage(failure->Fix));
  return summary;
}

bool TDiagnosisSession::IsFailedLine(const std::string& line) {
  return line.starts_with(FailedStart());
}

bool TDiagnosisSession::SaveReport(const std::string& path) const {
  std::string text;
  {
    const std::lock_guard lock(mutex_);
    text = NamesJson(path) ? DiagnosisJson(runs_, secrets_, ReportTimestamp())
                           : DiagnosisText(runs_, secrets_);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

std::string TDiagnosisSession::SaveFailureLine(const std::string& path) {
  return kSaveFailure + path;
}

}  // namespace proxytest
