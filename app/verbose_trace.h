#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/failed_step.h"
#include "component/component.h"

namespace proxytest {

class THTTP;
class TSecretMask;
class TIOHandler;
class TSSLIOHandlerSocket;
struct TTlsPeerReport;

// The command-line twin's trace of one request, written as it happens: status events ("* "),
// each step the stack reports with its peer and time, and the heads the stack reports: request
// head lines as sent ("> ") and response head lines as received ("< "), with the values of
// "Authorization" and "Proxy-Authorization" and the access token masked. Bodies are not shown.
class TVerboseTrace {
 public:
  using Clock = std::chrono::steady_clock;

  TVerboseTrace(std::ostream& out, THTTP* client, TSSLIOHandlerSocket* tls,
                TIOHandler* plain_handler);
  ~TVerboseTrace();
  TVerboseTrace(const TVerboseTrace&) = delete;
  TVerboseTrace& operator=(const TVerboseTrace&) = delete;

  // The step that failed with its peer ("! failed at: ..."), and for an error reply the
  // proxy's or server's error body. step is the one the error line names (TFailedStepWatch).
  void ReportFailure(std::exception_ptr failure, const std::optional<TFailedStep>& step);
  // The secrets to mask in an error body before it is cut to the part shown, so that no part
  // of one is left at the cut (not owned; outlives the trace).
  void SetSecrets(const TSecretMask* secrets) { secrets_ = secrets; }
  // The TLS handshake's outcome: protocol, cipher, any refusal or sign of inspection, and
  // every certificate the server presented ("* TLS ..." lines).
  void ReportPeer(const TTlsPeerReport& report);
  // Resolve, connect and TLS as the steps took them (their last success), first byte and
  // total in milliseconds since construction.
  void ReportTiming();

  // Where a failure happened: the hop ("proxy connect", "CONNECT", "TLS handshake",
  // "proxy reply", "origin reply", ...) and the step with its peer, "proxy connect (TCP
  // connect to 127.0.0.1:3128)", or the step alone when it starts with the hop, "TLS handshake
  // with localhost:8443"; "no request sent" without a step, "writing the body out" when the
  // output failed.
  std::string FailedAt(std::exception_ptr failure, const std::optional<TFailedStep>& step) const;

  // "Name: value" with the value of a credential header replaced, its scheme word kept.
  static std::string MaskCredentials(std::string_view line);
  // A request line with the value of its "autenticacao" query parameter replaced.
  static std::string MaskAccessToken(std::string_view line);

 private:
  void Status(TStatus status, const std::string& text);
  // One line for each step that ended: the step, its peer, its time and what it found.
  void Phase(const TPhaseReport& report);
  // Notes what the failure and timing lines need of a report.
  void Note(const TPhaseReport& report);
  // Its lines, masked, then the line that ends the head (">" or "<").
  void Head(const THTTPHead& head);
  std::string FailedHop(std::exception_ptr failure, const TFailedStep& step) const;
  // The connection goes through a SOCKS server.
  bool ViaSocks() const;

  std::ostream& out_;
  const TSecretMask* secrets_ = nullptr;
  // Linked, not owned; each outlives the trace.
  THTTP* client_;
  TSSLIOHandlerSocket* tls_;
  TIOHandler* plain_handler_;
  bool connection_open_ = false;  // between hsConnected and hsDisconnected

  // From the step reports: the latest request is a CONNECT (no request followed it), and the
  // connection is a tunnel to the origin (its TLS handshake followed a CONNECT).
  bool connect_last_ = false;
  bool tunnelled_ = false;
  Clock::time_point start_;
  // Each step's time at its last success.
  std::array<std::optional<long long>, phBody + 1> done_ms_;
  std::optional<Clock::time_point> first_byte_;  // the last reply's first byte
  // Last, so that it is cancelled before the rest goes.
  TPhaseSubscription steps_;
};

}  // namespace proxytest
