#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/proxy_click.h"
#include "app/settings.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_route.h"
#include "message/auth_challenge.h"
#include "platform/connection_errors.h"
#include "platform/deadline.h"

namespace proxytest {

class TTCPConnection;

// Whose page an error reply is, when the evidence says it is not the service's own.
struct TPageSource {
  bool Proxy = false;    // the proxy's own page
  bool Gateway = false;  // a gateway in front of the service (a 502 or 504 naming another server)
  std::string Evidence;
  std::string Product;  // the proxy's product by its Server line, "" when not known
};

// What a diagnose run is asked to check: the window's fields (service URL, proxy, user,
// password, method), where the proxy setting came from, and the limits of every wait.
struct TDiagnosisRequest {
  TProxyTestFields Fields;
  // "option", "settings", "environment (https_proxy)", "desktop (GNOME)", "PAC ..." — as the
  // caller found it.
  std::string ProxySource = "settings";
  // Why looking for the proxy failed (a PAC file that cannot be run, a bad value in the
  // environment); the first check fails with it.
  std::string ProxySourceFailure;
  // Milliseconds for each connect and each read; never 0 here: a diagnosis must end.
  int32_t TimeoutMs = 10000;
  // Milliseconds for each connect (--connect-timeout); 0 takes TimeoutMs.
  int32_t ConnectTimeoutMs = 0;
  // Extra trusted roots for the service's certificate ("" = the system's only).
  std::string CaFile;
  // For a proxy reached over TLS (Fields.ProxyOverTls): extra roots for its certificate
  // ("" = the settings' CA file beside the system's).
  std::string ProxyCaFile;
  // Also try the service without the proxy (the user allows traffic outside it).
  bool Direct = false;
};

// One diagnose run: each check in order, each ending ok / failed / skipped with its time, a
// one-line cause and a one-line fix; a hop that cannot be reached skips the checks after it.
// Every connection it opens is its own and closed before the next check.
class TDiagnosisRun {
 public:
  TDiagnosisRun(TSettings settings, TDiagnosisRequest request);

  TDiagnosis Run();

  // Told of each check as it ends, for a live display.
  std::function<void(const TCheckResult&)> OnCheck;

 private:
  // "host:port" of the proxy at host (an address or its name), IPv6 in brackets.
  std::string ProxyPeer(const std::string& host) const;

  TCheckResult CheckProxySource();
  TCheckResult CheckResolve();
  TCheckResult CheckTcpConnect();
  TCheckResult CheckSpeaksHttp();
  // What the peer answered the probe: an HTTP reply's status line and challenges as the stack
  // read them, or the first bytes of an answer that is no HTTP.
  struct TProbeAnswer {
    bool Http = false;
    std::string StatusLine;
    int32_t Status = 0;
    std::vector<TAuthChallenge> Challenges;
    std::string Server;      // the reply's Server (else Proxy-Agent) line, "" when it has none
    std::string OtherBytes;  // empty when nothing came
    bool TimedOut = false;
  };
  // The probe's request and the first head of the reply, on a plain connection or a TLS
  // session with the proxy; false (the check failed with the cause) when no answer could be
  // read.
  bool Probe(TProbeAnswer& answer, TCheckResult& check);
  // Writes the probe through the stack and reads what came back; connect asks for a tunnel to
  // the service whatever its scheme, which only the proxy itself answers.
  void AskProbe(TTCPConnection& connection, TProbeAnswer& answer, bool connect) const;
  // Notes the Server line of a reply the proxy gave itself (its 407, its answer to CONNECT),
  // the first one that says anything.
  void NoteProxyOwn(int32_t status, const std::string& server);
  void LearnProxyServer(const TRouteOutcome& outcome);
  // For plain http, where no reply so far was the proxy's own: a CONNECT of its own, whose
  // answer is.
  void AskProxyItself();
  // Whether a reply the click got is the proxy's own by that evidence.
  bool ProxyOwns(const TRouteExchange& reply) const;
  // Whose page an error reply through the proxy is.
  TPageSource PageSourceOf(const TRouteExchange& reply);
  // The cause and fix of a probe that ran out of the run's time.
  void OutOfTime(TCheckResult& check, const std::string& peer, const ETotalTimeout& timeout) const;
  // The cause and fix of a peer that speaks TLS where plain HTTP was asked for.
  void AnsweredTls(TCheckResult& check, const std::string& peer) const;
  bool ProbeOverTls(TProbeAnswer& answer, TCheckResult& check);
  TCheckResult CheckAuthentication();
  // The cause and fix when no offered scheme could be tried; no_ticket: why Kerberos cannot
  // answer, when that is among the reasons.
  void NoSchemeTried(TCheckResult& check, const std::string& no_ticket) const;
  TCheckResult CheckConnect();
  TCheckResult CheckTlsHandshake();
  TCheckResult CheckServiceReply();
  TCheckResult CheckDirectRoute();
  // The click without the proxy, run once when first needed (only when Direct allows it).
  const TRouteOutcome& DirectOutcome();
  // Through a proxy, an issuer in question is weighed against the chain the service presents
  // without it, where the user allows that route.
  void WeighInspection(TTlsPeerReport& tls);
  TRouteOptions RouteOptions(const TAuthenticationClass* scheme, bool stop_at_tunnel) const;
  void Add(TDiagnosis& diagnosis, TCheckResult check);
  void SkipRest(TDiagnosis& diagnosis, TDiagnosisStep from, const std::string& cause);
  // The limit of a connect: the request's connect limit within the run's time left.
  int32_t ConnectMs() const;
  // A wait's limit within the run's time left.
  int32_t WithinRun(int32_t own_ms) const;
  // A client of a check under the run's limit, naming step and peer when its time runs out.
  void UnderRunLimit(TTCPConnection& client, TPhase phase, const std::string& peer) const;

  TSettings settings_;
  TDiagnosisRequest request_;
  int32_t proxy_port_ = 0;
  std::vector<std::string> addresses_;
  // From the proxy's answer to the plain probe.
  int32_t probe_status_ = 0;
  std::vector<std::string> offered_schemes_;
  std::vector<TAuthChallenge> offered_challenges_;
  // The Server line ("" for none) of the proxy's own replies, once one was seen.
  std::optional<std::string> proxy_server_;
  // The scheme the credentials were accepted with (none when no login is asked for), and the
  // click through the proxy that the later checks read.
  const TAuthenticationClass* route_scheme_ = nullptr;
  std::optional<TRouteOutcome> route_;
  std::optional<TRouteOutcome> direct_;
  bool https_ = false;
  // The settings' TotalTimeout for the whole run: every check's waits end with it, so a peer
  // that sends a byte now and then cannot keep the verdict away.
  platform::TDeadline run_time_{0};
  std::string service_host_;
  int32_t service_port_ = 0;
};

}  // namespace proxytest
