#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The named steps of a call, reported by the layer that runs each one: the socket IO handler
// (resolve, TCP connect, SOCKS), the TLS IO handler (handshake) and the HTTP client (proxy
// authentication, CONNECT, request, reply). A trace, a failure line or a timing line is built
// on these reports, never on a second reading of the bytes.
namespace proxytest {

class TComponent;

// In the order a call through a proxy tunnel runs them.
enum TPhase {
  phResolve,         // the name of the host the connection goes to
  phTcpConnect,      // the TCP connect to host:port
  phSocksHandshake,  // greeting, authentication and connect request with the SOCKS server
  phProxyAuth,       // a proxy's 407 answered with credentials
  phConnect,         // CONNECT written, the proxy's answer read
  phTlsHandshake,    // the TLS handshake with the origin (through the tunnel, if any)
  phRequestWrite,    // request head and body written
  phFirstByte,       // the wait for the reply's first byte
  phBody,            // the reply's header block and body read to their end
};

enum TPhaseOutcome {
  poStarted,
  poSucceeded,
  poFailed,
  poFact,  // no end: the step, still running, tells what it found (Head)
};

// A reply's status line as the HTTP stack's reader took it apart: "HTTP/1.1", 407, "Proxy
// Authentication Required". Code is -1 for a line the reader does not take as a status line.
struct THTTPStatus {
  std::string Version;
  int32_t Code = -1;
  std::string Reason;
};

enum THeadDirection { hdSent, hdReceived };

// An HTTP head the stack sent or received: the request line or status line and the header
// lines, each as on the wire without its line end.
struct THTTPHead {
  THeadDirection Direction = hdSent;
  std::string StartLine;
  std::vector<std::string> Lines;
  THTTPStatus Status;  // of a received head
};

// One report: a step started, or ended one way or the other.
struct TPhaseReport {
  using Clock = std::chrono::steady_clock;

  TPhase Phase = phResolve;
  TPhaseOutcome Outcome = poStarted;
  // "host:port" (or a host name while resolving) of the peer the step talks to.
  std::string Peer;
  // Of a CONNECT: the "host:port" it asks the proxy (the Peer) for; empty for other steps.
  std::string Target;
  Clock::time_point Started;
  Clock::time_point Ended;  // equals Started in a poStarted report
  // What the step found out: the address a name resolved to, the proxy's status line, the
  // failure's message. Never a credential.
  std::string Detail;
  // A TLS handshake's outcome: protocol version, cipher, the peer certificate's names.
  std::string TlsProtocol;
  std::string TlsCipher;
  std::string PeerSubject;
  std::string PeerIssuer;
  // Of a poFact report: the head the step sent or received. The request cycle tells each head
  // it writes (phRequestWrite, phConnect) and each it reads (phConnect, phBody; an interim
  // reply's too), so nothing above the stack reads HTTP bytes of its own.
  std::optional<THTTPHead> Head;

  // Milliseconds from Started to Ended.
  long long ElapsedMs() const;
};

using TPhaseEvent = std::function<void(TComponent* sender, const TPhaseReport& report)>;

// What a step needs of the one that reports it: TComponent implements it, so a step reaches its
// reporter without knowing the component.
class TPhaseReporter {
 public:
  virtual void ReportPhase(const TPhaseReport& report) = 0;

 protected:
  // Never deleted through the interface: reporters are owned as components.
  ~TPhaseReporter() = default;
};

struct TPhaseListener;
struct TPhaseListenerList;

// Keeps one listener of a TPhaseListeners: it hears every report until the subscription is
// cancelled or destroyed. Either the subscription or the list may go first.
class TPhaseSubscription {
 public:
  TPhaseSubscription() = default;
  ~TPhaseSubscription();
  TPhaseSubscription(TPhaseSubscription&& other) noexcept;
  TPhaseSubscription& operator=(TPhaseSubscription&& other) noexcept;
  TPhaseSubscription(const TPhaseSubscription&) = delete;
  TPhaseSubscription& operator=(const TPhaseSubscription&) = delete;

  // The listener hears nothing more, not even the rest of a report being delivered.
  void Cancel();
  bool Active() const;

 private:
  friend class TPhaseListeners;
  TPhaseSubscription(std::weak_ptr<TPhaseListenerList> list,
                     std::shared_ptr<TPhaseListener> listener);

  std::weak_ptr<TPhaseListenerList> list_;
  std::shared_ptr<TPhaseListener> listener_;
};

// The listeners of a component's step reports, each told in the order they were added. A
// listener may add or cancel listeners while it is told; one added then hears the next report.
class TPhaseListeners {
 public:
  TPhaseListeners();
  ~TPhaseListeners();
  TPhaseListeners(const TPhaseListeners&) = delete;
  TPhaseListeners& operator=(const TPhaseListeners&) = delete;

  [[nodiscard]] TPhaseSubscription Add(TPhaseEvent listener);
  bool Empty() const;
  // Tells every listener. A listener that raises does not keep the others from hearing the
  // report: the first exception is kept in first_failure (when it holds none yet).
  void Deliver(TComponent* sender, const TPhaseReport& report,
               std::exception_ptr& first_failure) const;

 private:
  std::shared_ptr<TPhaseListenerList> list_;
};

// "TLS handshake" and the like, as a failure line names the step.
std::string PhaseName(TPhase phase);
// The step and its peer as a time-out names them: "TLS handshake with 127.0.0.1:8443",
// "reply from 127.0.0.1:3128"; a CONNECT with its target, "CONNECT 127.0.0.1:9 via
// 127.0.0.1:3128".
std::string PhaseWithPeer(TPhase phase, const std::string& peer,
                          const std::string& target = std::string());

// Reports a step's start on construction and its end when Succeed is called or the scope is
// left by an exception (a failure, with Fail's message when the caller gave one):
//
//   TPhaseScope step(*this, phTcpConnect, "127.0.0.1:80");
//   ... connect ...
//   step.Succeed();
class TPhaseScope {
 public:
  TPhaseScope(TPhaseReporter& reporter, TPhase phase, std::string peer,
              std::string target = std::string());
  ~TPhaseScope();
  TPhaseScope(const TPhaseScope&) = delete;
  TPhaseScope& operator=(const TPhaseScope&) = delete;

  TPhaseReport& Report() { return report_; }
  // Tells the listeners what the step found while it runs, in a poFact report of its own.
  void ReportFact(THTTPHead head);
  void Succeed(const std::string& detail = std::string());
  // Ends the step as failed now, naming why (the scope's end then reports nothing more).
  void Fail(const std::string& why);

 private:
  void End(TPhaseOutcome outcome);

  TPhaseReporter& reporter_;
  TPhaseReport report_;
  bool ended_ = false;
};

}  // namespace proxytest
