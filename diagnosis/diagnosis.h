#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/failure_class.h"

namespace proxytest {

// The checks of a diagnose run, in the order they run. Each hop builds on the ones before it,
// so a check whose hop could not be reached is skipped.
enum TDiagnosisStep {
  dsProxySource,     // where the proxy setting came from
  dsResolve,         // the proxy's name resolved
  dsTcpConnect,      // TCP connect to each proxy address
  dsSpeaksHttp,      // the proxy answers a plain HTTP request
  dsAuthentication,  // the schemes it asks for, and whether the credentials pass
  dsConnect,         // a CONNECT to the service's host and port is allowed
  dsTlsHandshake,    // the TLS handshake with the origin
  dsServiceReply,    // the service's own reply through the proxy
  dsDirectRoute,     // for comparison, the service without the proxy
};

enum TCheckOutcome { coOk, coFailed, coSkipped };

// The short, stable name of a step ("tcp_connect"), used in reports and the verdict.
const char* StepId(TDiagnosisStep step);
// Its title as shown to a user ("TCP connect to the proxy").
const char* StepTitle(TDiagnosisStep step);
// "ok", "failed", "skipped".
const char* OutcomeName(TCheckOutcome outcome);

// What one check found. Cause and fix are one line of plain words each; facts are what was
// measured or seen ("address" = "127.0.0.1", "scheme" = "NTLM"), in the order found.
struct TCheckResult {
  TDiagnosisStep Step = dsProxySource;
  TCheckOutcome Outcome = coSkipped;
  double Milliseconds = 0;
  // What the check was about when the step's title does not say it all ("CONNECT 127.0.0.1:9
  // via 127.0.0.1:3128"); the text shows it in the title's place. Empty for most checks.
  std::string Subject;
  std::string Cause;
  std::string Fix;
  std::vector<std::pair<std::string, std::string>> Facts;
  // Failed because nothing came within the limit once connected (a silent peer).
  bool TimedOut = false;
  // A check that failed by the client's own failure (no reply came, TLS with the proxy
  // refused): its class by the client's step it ended in, as the request itself would exit.
  std::optional<TFailureClass> ClickFailure;
  // Failed for want of this computer's own resources (out of descriptors): no hop is at fault,
  // the verdict says the route was not checked, and the run exits 1 (fcFailure).
  bool LocalFailure = false;

  void AddFact(std::string name, std::string value) {
    Facts.emplace_back(std::move(name), std::move(value));
  }
};

// One diagnose run for one service URL and one proxy.
struct TDiagnosis {
  std::string Url;
  std::string ProxyServer;  // empty: no proxy was given or found
  std::string ProxyPort;
  std::string ProxyUser;
  std::vector<TCheckResult> Checks;

  // The first check that failed, or none.
  const TCheckResult* FirstFailure() const;
  // The last line of the run: "reachable", the first hop that failed with its cause, or "not
  // checked" with the local failure that stopped the run.
  std::string Verdict() const;
};

// The failure class of a run's verdict, so a diagnosis exits as the request would have failed
// at that hop: fcNone when reachable; fcTimeout for a hop that got nothing within the limit;
// else the class of the hop (name, TCP connect, login, CONNECT, TLS, the service's reply).
TFailureClass DiagnosisFailureClass(const TDiagnosis& run);

}  // namespace proxytest
