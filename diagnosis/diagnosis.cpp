#include "diagnosis/diagnosis.h"

namespace proxytest {

namespace {

struct TStepNames {
  const char* Id;
  const char* Title;
};

constexpr TStepNames kStepNames[] = {
    {"proxy_source", "Where the proxy setting came from"},
    {"resolve", "The proxy's name resolved"},
    {"tcp_connect", "TCP connect to the proxy"},
    {"speaks_http", "The proxy speaks HTTP"},
    {"authentication", "Proxy authentication"},
    {"connect", "CONNECT to the service"},
    {"tls_handshake", "TLS handshake with the service"},
    {"service_reply", "The service's reply"},
    {"direct_route", "The service without the proxy"},
};

}  // namespace

const char* StepId(TDiagnosisStep step) {
  return kStepNames[step].Id;
}

const char* StepTitle(TDiagnosisStep step) {
  return kStepNames[step].Title;
}

const char* OutcomeName(TCheckOutcome outcome) {
  switch (outcome) {
    case coOk:
      return "ok";
    case coFailed:
      return "failed";
    case coSkipped:
      break;
  }
  return "skipped";
}

const TCheckResult* TDiagnosis::FirstFailure() const {
  // The direct route is a comparison, not a hop of the route under test.
  for (const TCheckResult& check : Checks)
    if (check.Outcome == coFailed && check.Step != dsDirectRoute) return &check;
  return nullptr;
}

std::string TDiagnosis::Verdict() const {
  const TCheckResult* failure = FirstFailure();
  if (failure == nullptr) return "reachable";
  if (failure->LocalFailure) return "not checked: " + failure->Cause;
  std::string verdict = std::string("not reachable: ") + StepTitle(failure->Step);
  if (!failure->Cause.empty()) verdict += ": " + failure->Cause;
  return verdict;
}

TFailureClass DiagnosisFailureClass(const TDiagnosis& run) {
  const TCheckResult* failure = run.FirstFailure();
  if (failure == nullptr) return fcNone;
  if (failure->ClickFailure) return *failure->ClickFailure;
  if (failure->TimedOut) return fcTimeout;
  switch (failure->Step) {
    case dsResolve:
      return fcNameNotResolved;
    case dsTcpConnect:
      return fcProxyUnreachable;
    case dsSpeaksHttp:
      // Something other than an HTTP reply: SOCKS, TLS, a close without a word.
      return fcBadReply;
    case dsAuthentication:
      return fcProxyAuthRefused;
    case dsConnect:
      return fcConnectRefused;
    case dsTlsHandshake:
      return fcTlsRefused;
    case dsServiceReply:
    case dsDirectRoute:
      // A reply came and was judged wrong (without one the click's failure is classed).
      return fcErrorStatus;
    case dsProxySource:
      break;
  }
  // No proxy, a port that is no number, a discovery that failed.
  return fcFailure;
}

}  // namespace proxytest
