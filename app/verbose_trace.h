#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "component/component.h"
#include "tcp/connection_intercept.h"

namespace proxytest {

class THTTP;
class TSecretMask;
class TIOHandler;
class TSSLIOHandlerSocket;
struct TTlsPeerReport;

// The command-line twin's trace of one request, written as it happens: status events ("* "),
// request head lines as sent ("> ") and response head lines as received ("< "), with the
// values of "Authorization" and "Proxy-Authorization" and the access token masked. Bodies are not
// shown. It sits on the client's connection as an intercept, above TLS, so it sees the tunnelled
// request in clear.
class TVerboseTrace : public TConnectionIntercept {
 public:
  using Clock = std::chrono::steady_clock;

  TVerboseTrace(std::ostream& out, THTTP* client, TSSLIOHandlerSocket* tls,
                TIOHandler* plain_handler);
  ~TVerboseTrace() override;

  // The hop that failed and, for an error reply, the proxy's or server's error body.
  void ReportFailure(std::exception_ptr failure);
  // The secrets to mask in an error body before it is cut to the part shown, so that no part
  // of one is left at the cut (not owned; outlives the trace).
  void SetSecrets(const TSecretMask* secrets) { secrets_ = secrets; }
  // The TLS handshake's outcome: protocol, cipher, any refusal or sign of inspection, and
  // every certificate the server presented ("* TLS ..." lines).
  void ReportPeer(const TTlsPeerReport& report);
  // Resolve, connect, TLS, first byte and total, in milliseconds since construction.
  void ReportTiming();

  // Which hop a failure belongs to: "proxy connect", "proxy reply", "CONNECT",
  // "TLS handshake", "origin reply" (or "origin connect" without a proxy, "no request sent"
  // when nothing was sent).
  std::string FailedHop(std::exception_ptr failure) const;

  // "Name: value" with the value of a credential header replaced, its scheme word kept.
  static std::string MaskCredentials(std::string_view line);
  // A request line with the value of its "autenticacao" query parameter replaced.
  static std::string MaskAccessToken(std::string_view line);

 private:
  enum class TDirection { kSent, kReceived };
  // What the bytes of one direction are at the moment.
  enum class TPart { kHead, kBody, kSkipUntilNextRequest };
  struct TSide {
    std::string pending;  // bytes of a head line not yet complete
    TPart part = TPart::kHead;
    long long body_left = 0;
    long long content_length = -1;
    bool informational = false;  // a 1xx reply: another head follows
    bool first_line = true;
  };

  void Status(TStatus status, const std::string& text);
  // One line for each step that ended: the step, its peer, its time and what it found.
  void Phase(const TPhaseReport& report);
  void Sent(std::string_view bytes);
  void Received(std::string_view bytes);
  void Feed(TSide& side, TDirection direction, std::string_view bytes);
  void HeadLine(TSide& side, TDirection direction, const std::string& line);
  void HeadEnded(TSide& side, TDirection direction);
  long long Since(const std::optional<Clock::time_point>& from,
                  const std::optional<Clock::time_point>& to) const;

  std::ostream& out_;
  const TSecretMask* secrets_ = nullptr;
  // Linked, not owned; each outlives the trace.
  THTTP* client_;
  TSSLIOHandlerSocket* tls_;
  TIOHandler* plain_handler_;
  bool via_proxy_ = false;
  TSide sent_;
  TSide received_;

  // Where the exchange has got to, for naming the hop that failed.
  bool connected_ = false;
  bool connection_open_ = false;  // between hsConnected and hsDisconnected
  bool request_sent_ = false;
  bool connect_request_open_ = false;  // a CONNECT went out and its reply is awaited
  bool last_request_was_connect_ = false;
  bool in_tunnel_ = false;
  bool tls_started_ = false;
  bool tls_done_ = false;

  Clock::time_point start_;
  std::optional<Clock::time_point> resolving_;
  std::optional<Clock::time_point> connecting_;
  std::optional<Clock::time_point> connected_at_;
  std::optional<Clock::time_point> tls_start_;
  std::optional<Clock::time_point> tls_end_;
  std::optional<Clock::time_point> last_request_;
  std::optional<Clock::time_point> first_byte_;
};

}  // namespace proxytest
