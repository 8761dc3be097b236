#pragma once

#include <chrono>
#include <functional>
#include <string>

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
};

// One report: a step started, or ended one way or the other.
struct TPhaseReport {
  using Clock = std::chrono::steady_clock;

  TPhase Phase = phResolve;
  TPhaseOutcome Outcome = poStarted;
  // "host:port" (or a host name while resolving) of the peer the step talks to.
  std::string Peer;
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

  // Milliseconds from Started to Ended.
  long long ElapsedMs() const;
};

using TPhaseEvent = std::function<void(TComponent* sender, const TPhaseReport& report)>;

// "TLS handshake" and the like, as a failure line names the step.
std::string PhaseName(TPhase phase);
// The step and its peer as a time-out names them: "TLS handshake with 127.0.0.1:8443",
// "reply from 127.0.0.1:3128".
std::string PhaseWithPeer(TPhase phase, const std::string& peer);

// Reports a step's start on construction and its end when Succeed is called or the scope is
// left by an exception (a failure, with Fail's message when the caller gave one):
//
//   TPhaseScope step(*this, phTcpConnect, "127.0.0.1:80");
//   ... connect ...
//   step.Succeed();
class TPhaseScope {
 public:
  TPhaseScope(TComponent& reporter, TPhase phase, std::string peer);
  ~TPhaseScope();
  TPhaseScope(const TPhaseScope&) = delete;
  TPhaseScope& operator=(const TPhaseScope&) = delete;

  TPhaseReport& Report() { return report_; }
  void Succeed(const std::string& detail = std::string());
  // Ends the step as failed now, naming why (the scope's end then reports nothing more).
  void Fail(const std::string& why);

 private:
  void End(TPhaseOutcome outcome);

  TComponent& reporter_;
  TPhaseReport report_;
  bool ended_ = false;
};

}  // namespace proxytest
