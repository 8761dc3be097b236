#include "diagnosis/diagnosis_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "app/error_report.h"
#include "app/failure_class.h"
#include "app/fix_advice.h"
#include "component/component.h"
#include "http/http_protocol.h"
#include "http/http_route.h"
#include "message/auth_challenge.h"
#include "message/auth_registry.h"
#include "message/proxy_product.h"
#include "message/uri.h"
#include "platform/connection_errors.h"
#include "platform/text.h"
#include "socket/connect_lookup.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "stack/socket_api.h"
#include "stack/socket_error.h"
#include "stack/stack.h"
#include "tcp/tcp_client.h"
#include "tcp/tcp_errors.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultHttpPort = 80;
constexpr int32_t kDefaultHttpsPort = 443;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Ms(double milliseconds) {
  return std::to_string(static_cast<long long>(milliseconds + 0.5)) + " ms";
}

std::string PortText(int32_t port) {
  return std::to_string(port);
}

// What a socket error says about reaching the peer, in the user's words.
struct TConnectFailure {
  std::string Cause;
  std::string Fix;
};

TConnectFailure DescribeConnectFailure(int32_t code, const std::string& peer) {
  switch (code) {
    case WSAECONNREFUSED:
      return {"the connection to " + peer + " was refused: nothing listens on that port",
              ConnectFix(code, ftCommandLine)};
    case WSAETIMEDOUT:
      return {"the connection to " + peer + " timed out: no answer to the connect",
              ConnectFix(code, ftCommandLine)};
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return {"the address " + peer + " cannot be reached from this computer",
              ConnectFix(code, ftCommandLine)};
    default:
      return {"the connection to " + peer + " failed (socket error " + std::to_string(code) + ")",
              ConnectFix(code, ftCommandLine)};
  }
}

// Out of descriptors or buffers: the check says so and blames no hop; false for any other
// failure.
bool NoteLocalFailure(TCheckResult& check, std::exception_ptr failure) {
  if (!IsLocalResourceFailure(failure)) return false;
  check.Outcome = coFailed;
  check.LocalFailure = true;
  check.ClickFailure = fcFailure;
  check.Cause = "this computer could not open another connection (" +
                platform::Trim(ErrorText(failure)) + ")";
  check.Fix = "raise this computer's limit of open files (ulimit -n), or run fewer checks at once";
  return true;
}

// Negotiate answers from the user's Kerberos ticket, not from the typed user and password.
bool IsKerberos(const TAuthenticationClass& scheme) {
  return platform::SameText(scheme.SchemeName, "Negotiate");
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : ", ") + word;
  return text;
}

// Whether the peer speaks SOCKS 5: the socket IO handler's own SOCKS 5 handshake towards the
// service is answered in SOCKS 5, whatever the server then grants or refuses.
bool AnswersSocks5(const std::string& address, int32_t port, const std::string& target_host,
                   int32_t target_port, int32_t timeout_ms) {
  TIOHandlerSocket socket;
  TSocksInfo& socks = *socket.SocksInfo();
  socks.Version = svSocks5;
  socks.Host = address;
  socks.Port = port;
  TTCPClient client;
  client.SetIOHandler(&socket);
  client.SetHost(target_host);
  client.SetPort(target_port);
  bool socks5 = false;
  try {
    client.OpenConnection(timeout_ms);
    client.CloseConnection();
    socks5 = true;
  } catch (const ESocksReplyVersionError&) {
    socks5 = false;  // an answer, in another tongue
  } catch (const ESocksServerRespondError&) {
    socks5 = false;  // no method choice: silent or closed
  } catch (const ESocksError&) {
    socks5 = true;  // a SOCKS 5 refusal of the method, the login or the target
  } catch (const std::exception&) {
    socks5 = false;
  }
  client.SetIOHandler(nullptr);
  return socks5;
}

// Whether the peer completes a TLS handshake, whatever its certificate: an https proxy given
// as plain http resets or closes on a plain request.
bool AnswersTls(const std::string& address, int32_t port, int32_t timeout_ms) {
  TSSLIOHandlerSocket tls;
  tls.SSLOptions()->AcceptRefusedCertificate = true;
  tls.HandshakeTimeout = timeout_ms;
  TTCPClient client;
  client.SetIOHandler(&tls);
  client.SetHost(address);
  client.SetPort(port);
  bool completed = false;
  try {
    client.OpenConnection(timeout_ms);
    completed = tls.PeerReport().Completed;
    client.CloseConnection();
  } catch (const std::exception&) {
    completed = false;
  }
  client.SetIOHandler(nullptr);
  return completed;
}

}  // namespace

TDiagnosisRun::TDiagnosisRun(TSettings settings, TDiagnosisRequest request)
    : settings_(std::move(settings)), request_(std::move(request)) {
  TURI uri(request_.Fields.Url);
  https_ = platform::SameText(uri.ProtocolPart, "https");
  service_host_ = uri.HostPart;
  std::optional<int32_t> port = platform::TryStrToInt(uri.PortPart);
  service_port_ = port && *port > 0 ? *port : (https_ ? kDefaultHttpsPort : kDefaultHttpPort);
}

void TDiagnosisRun::Add(TDiagnosis& diagnosis, TCheckResult check) {
  if (OnCheck) OnCheck(check);
  diagnosis.Checks.push_back(std::move(check));
}

void TDiagnosisRun::SkipRest(TDiagnosis& diagnosis, TDiagnosisStep from, const std::string& cause) {
  for (int step = from; step < dsDirectRoute; ++step) {
    TCheckResult skipped;
    skipped.Step = static_cast<TDiagnosisStep>(step);
    skipped.Outcome = coSkipped;
    skipped.Cause = cause;
    Add(diagnosis, std::move(skipped));
  }
}

std::string TDiagnosisRun::ProxyPeer(const std::string& host) const {
  return TStack::BracketedHost(host) + ":" + PortText(proxy_port_);
}

TCheckResult TDiagnosisRun::CheckProxySource() {
  TCheckResult check;
  check.Step = dsProxySource;
  const TProxyTestFields& fields = request_.Fields;
  if (!request_.ProxySourceFailure.empty()) {
    check.Outcome = coFailed;
    check.AddFact("source", request_.ProxySource);
    check.Cause = "the proxy could not be found: " + request_.ProxySourceFailure;
    check.Fix = "correct the proxy setting named, or give the proxy with --proxy HOST:PORT";
    return check;
  }
  if (fields.ProxyServer.empty()) {
    check.Outcome = coFailed;
    check.AddFact("source", request_.ProxySource);
    check.Cause = "no HTTP proxy was given or found";
    check.Fix =
        "give the proxy's address and port, or try the service without one "
        "(--diagnose-direct)";
    return check;
  }
  check.AddFact("source", request_.ProxySource);
  check.AddFact("proxy", std::string(fields.ProxyOverTls ? "https://" : "") + fields.ProxyServer +
                             ":" + fields.ProxyPort);
  std::optional<int32_t> port = platform::TryStrToInt(fields.ProxyPort);
  proxy_port_ = port.value_or(0);
  if (proxy_port_ < 1 || proxy_port_ > 65535) {
    check.Outcome = coFailed;
    check.Cause = "the proxy port \"" + fields.ProxyPort + "\" is not a port number";
    check.Fix = PortFix(ftCommandLine);
    return check;
  }
  check.Outcome = coOk;
  check.Cause = "the proxy " + fields.ProxyServer + ":" + fields.ProxyPort + " came from " +
                request_.ProxySource;
  return check;
}

TCheckResult TDiagnosisRun::CheckResolve() {
  TCheckResult check;
  check.Step = dsResolve;
  const std::string& host = request_.Fields.ProxyServer;
  const Clock::time_point start = Clock::now();
  if (TStack::IsDottedQuad(host) || TStack::IsIPv6Literal(host)) {
    addresses_ = {host};
    check.Outcome = coOk;
    check.Cause = "given as an address; nothing to resolve";
  } else {
    // The shared stack lives while a component does.
    TComponent stack_user;
    try {
      // The addresses the click tries in turn, both families; watched, so a cancel reaches it.
      addresses_ = LookUpForConnect(host, AF_UNSPEC, platform::TDeadline(0));
      check.Outcome = coOk;
      check.Cause = host + " resolved to " + std::to_string(addresses_.size()) +
                    (addresses_.size() == 1 ? " address" : " addresses");
    } catch (const ESocketError&) {
      if (NoteLocalFailure(check, std::current_exception())) return check;
      check.Outcome = coFailed;
      check.Cause = "the name " + host + " could not be resolved (" +
                    platform::Trim(ErrorText(std::current_exception())) + ")";
      check.Fix = NameFix(ftCommandLine);
    }
  }
  check.Milliseconds = MillisecondsSince(start);
  for (const std::string& address : addresses_)
    check.AddFact("address", address);
  return check;
}

TCheckResult TDiagnosisRun::CheckTcpConnect() {
  TCheckResult check;
  check.Step = dsTcpConnect;
  const Clock::time_point start = Clock::now();
  std::vector<std::string> reached;
  TConnectFailure last;
  // Each address on its own, so one that fails is named even when another answers.
  for (const std::string& address : addresses_) {
    const std::string peer = ProxyPeer(address);
    const Clock::time_point one = Clock::now();
    TTCPClient client;
    client.SetHost(address);
    client.SetPort(proxy_port_);
    UnderRunLimit(client, phTcpConnect, peer);
    int32_t code = 0;
    try {
      client.OpenConnection(ConnectMs());
      client.CloseConnection();
      reached.push_back(address);
      check.AddFact(peer, "connected in " + Ms(MillisecondsSince(one)));
      continue;
    } catch (const EInvalidSocket&) {
      NoteLocalFailure(check, std::current_exception());
      check.Milliseconds = MillisecondsSince(start);
      return check;
    } catch (const ESocketError& error) {
      if (NoteLocalFailure(check, std::current_exception())) return check;
      code = error.ErrorCode;
    } catch (const EConnectTimeout&) {
      code = WSAETIMEDOUT;
    } catch (const EConnectException& error) {
      code = error.ErrorCode;
    }
    last = DescribeConnectFailure(code, peer);
    check.AddFact(peer, last.Cause + " (" + Ms(MillisecondsSince(one)) + ")");
  }
  check.Milliseconds = MillisecondsSince(start);
  if (reached.empty()) {
    check.Outcome = coFailed;
    check.Cause = addresses_.size() == 1 ? last.Cause
                                         : "no address of " + request_.Fields.ProxyServer +
                                               " took the connection; the last: " + last.Cause;
    check.Fix = last.Fix;
    return check;
  }
  check.Outcome = coOk;
  check.Cause = "connected to " + ProxyPeer(reached.front());
  if (reached.size() < addresses_.size()) {
    check.Cause += " (" + std::to_string(addresses_.size() - reached.size()) + " of " +
                   std::to_string(addresses_.size()) + " addresses failed)";
  }
  addresses_ = reached;
  return check;
}

namespace {

// The start of an HTTP reply; an answer that does not begin so is not read as HTTP.
constexpr std::string_view kHttpStart = "HTTP/";

// The probe's request, as the route will need it first but without credentials: the stack's
// CONNECT for https, an absolute-URI HEAD for http.
void FillProbe(THTTPRequest& probe, const std::string& url, bool https, const TURI& target) {
  if (https) {
    THTTPRequest main;
    main.Host = target.HostPart + ":" + target.PortPart;
    FillConnectRequest(probe, main, target);
    probe.RouteKind = rkProxyTunnel;
    return;
  }
  probe.RequestMethod = hmHead;
  probe.RequestTarget = url.substr(0, url.find('?'));
  probe.Host = target.HostPart + ":" + target.PortPart;
  probe.Connection = "close";
  probe.RouteKind = rkProxy;
}

}  // namespace

void TDiagnosisRun::AskProbe(TTCPConnection& connection, TProbeAnswer& answer, bool connect) const {
  static const THTTPProtocolVersion kVersion = pv1_1;
  THTTPProtocol exchange(connection, kVersion);
  TURI target;
  target.HostPart = service_host_;
  target.PortPart = PortText(service_port_);
  FillProbe(exchange.Request(), request_.Fields.Url, https_ || connect, target);
  TProxyConnectionInfo no_credentials;
  exchange.WriteRequestHead(no_credentials, std::string());
  // The first bytes tell whether the peer speaks HTTP at all; only an HTTP answer is read as
  // one, by the stack.
  std::string start;
  while (start.size() < kHttpStart.size() && kHttpStart.starts_with(start)) {
    const int32_t got = connection.FillInputBuffer(false, WithinRun(request_.TimeoutMs), false);
    answer.TimedOut = got < 0;
    if (got <= 0) break;
    start = connection.PendingInput().AsString();
  }
  if (!start.starts_with(kHttpStart)) {
    answer.OtherBytes = start;
    return;
  }
  THTTPResponse& response = exchange.Response();
  exchange.ReadStatusLine();
  answer.Http = true;
  answer.StatusLine = response.StatusLine;
  answer.Status = response.StatusCode();
  try {
    exchange.ReadResponseHead();
  } catch (const ETotalTimeout&) {
    throw;  // a head that takes for ever ends the run's time, not just the probe
  } catch (const platform::Exception&) {
    // The status line says enough of HTTP; without the rest of the head no scheme is named.
    return;
  }
  answer.Challenges = ParseChallenges(response.ProxyAuthenticate());
  answer.Server = response.Server;
  // A proxy's yes to CONNECT may name it in Proxy-Agent instead (Apache httpd).
  if (answer.Server.empty()) answer.Server = response.HeaderLines().LookupValue("Proxy-Agent");
}

namespace {

// The line a reply names its sender on: Server, or Proxy-Agent on a proxy's answer to CONNECT.
std::string NameLine(const TRouteExchange& exchange) {
  const std::string server = exchange.Header("Server");
  return server.empty() && exchange.IsConnect() ? exchange.Header("Proxy-Agent") : server;
}

}  // namespace

void TDiagnosisRun::NoteProxyOwn(int32_t status, const std::string& server) {
  // A proxy's bare yes to CONNECT names nobody, even from one that names itself on its pages.
  if (proxy_server_ || status <= 0 || (status / 100 == 2 && server.empty())) return;
  proxy_server_ = server;
}

void TDiagnosisRun::LearnProxyServer(const TRouteOutcome& outcome) {
  for (const TRouteExchange& exchange : outcome.Exchanges)
    if (exchange.IsConnect() || exchange.Status == 407)
      NoteProxyOwn(exchange.Status, NameLine(exchange));
}

void TDiagnosisRun::AskProxyItself() {
  if (proxy_server_ || request_.Fields.ProxyOverTls || addresses_.empty()) return;
  TTCPClient client;
  client.SetHost(addresses_.front());
  client.SetPort(proxy_port_);
  client.ReadTimeout = request_.TimeoutMs;
  UnderRunLimit(client, phConnect, ProxyPeer(addresses_.front()));
  TProbeAnswer answer;
  try {
    client.OpenConnection(ConnectMs());
    AskProbe(client, answer, true);
    client.CloseConnection();
  } catch (const std::exception&) {
    return;  // evidence only: without it the reply is judged on its own
  }
  if (answer.Http) NoteProxyOwn(answer.Status, answer.Server);
}

bool TDiagnosisRun::ProxyOwns(const TRouteExchange& reply) const {
  const std::string server = reply.Header("Server");
  return reply.IsConnect() || (proxy_server_ && *proxy_server_ == server) ||
         NamesProxyOnlyProduct(server);
}

bool TDiagnosisRun::Probe(TProbeAnswer& answer, TCheckResult& check) {
  const std::string peer = ProxyPeer(addresses_.front());
  TTCPClient client;
  client.SetHost(addresses_.front());
  client.SetPort(proxy_port_);
  client.ReadTimeout = request_.TimeoutMs;
  UnderRunLimit(client, phFirstByte, peer);
  try {
    client.OpenConnection(ConnectMs());
    AskProbe(client, answer, false);
    client.CloseConnection();
    return true;
  } catch (const ETotalTimeout& timeout) {
    OutOfTime(check, peer, timeout);
    return false;
  } catch (const std::exception&) {
    if (NoteLocalFailure(check, std::current_exception())) return false;
    check.Outcome = coFailed;
    if (AnswersTls(addresses_.front(), proxy_port_, WithinRun(request_.TimeoutMs))) {
      AnsweredTls(check, peer);
    } else {
      check.Cause = "the proxy at " + peer + " failed while answering: " +
                    platform::Trim(ErrorText(std::current_exception()));
      check.Fix = "check that the port belongs to an HTTP proxy";
    }
    return false;
  }
}

void TDiagnosisRun::OutOfTime(TCheckResult& check, const std::string& peer,
                              const ETotalTimeout& timeout) const {
  check.Outcome = coFailed;
  check.TimedOut = true;
  check.Cause = "the proxy at " + peer + " did not finish its answer within the limit of " +
                std::to_string(timeout.LimitMs) + " ms of the whole test: " + timeout.Message();
  check.Fix = "the proxy sends its answer a little at a time; check its load and the network to it";
}

void TDiagnosisRun::AnsweredTls(TCheckResult& check, const std::string& peer) const {
  check.Cause = "the peer at " + peer + " answered with TLS, not HTTP";
  check.Fix = "it is an https proxy: give it as https://" + ProxyPeer(request_.Fields.ProxyServer);
}

bool TDiagnosisRun::ProbeOverTls(TProbeAnswer& answer, TCheckResult& check) {
  // By its name, as the click goes: the proxy's certificate is checked against it.
  const std::string& host = request_.Fields.ProxyServer;
  const std::string peer = ProxyPeer(host);
  TSSLIOHandlerSocket tls;
  tls.ProxyOverTls = true;
  UseServerVerification(tls.ProxyTlsOptions);
  tls.ProxyTlsOptions.RootCertFile =
      request_.ProxyCaFile.empty() ? settings_.CaFile : request_.ProxyCaFile;
  tls.SetPlainTransfer(true);  // plain HTTP inside the proxy's session
  TTCPClient client;
  client.SetIOHandler(&tls);
  client.SetHost(host);
  client.SetPort(proxy_port_);
  client.ReadTimeout = request_.TimeoutMs;
  UnderRunLimit(client, phFirstByte, peer);
  try {
    client.OpenConnection(ConnectMs());
    if (tls.ProxySession) {
      const TTlsPeerReport& report = tls.ProxySession->Report;
      check.AddFact("TLS with the proxy", report.Protocol + " " + report.Cipher);
      if (!report.Chain.empty()) {
        check.AddFact("proxy certificate", report.Chain.front().Subject + " (issued by " +
                                               report.Chain.front().Issuer + ")");
      }
    }
    AskProbe(client, answer, false);
    client.CloseConnection();
    client.SetIOHandler(nullptr);
    return true;
  } catch (const EOSSLConnectError& refused) {
    check.Outcome = coFailed;
    // "TLS to the proxy host:port failed. <why>", without the generic start.
    std::string text = platform::Trim(refused.Detail);
    if (!text.empty() && text.back() == '.') text.pop_back();
    check.Cause = text;
    check.ClickFailure =
        ClassifyFailure(std::current_exception(), TFailedStep{phTlsHandshake, peer});
    if (refused.Reason == trCertificate) {
      check.Fix =
          "give the CA of the proxy's certificate with --proxy-ca-file, or name the "
          "proxy as its certificate does";
    } else {
      check.Fix =
          "check that " + peer + " speaks TLS; a plain HTTP proxy is given as http://" + peer;
    }
  } catch (const ETotalTimeout& timeout) {
    OutOfTime(check, peer, timeout);
  } catch (const std::exception&) {
    check.Outcome = coFailed;
    check.Cause = "the proxy at " + peer +
                  " failed while answering: " + platform::Trim(ErrorText(std::current_exception()));
    check.Fix = "check that the port belongs to an HTTP proxy reached over TLS";
  }
  client.SetIOHandler(nullptr);
  return false;
}

TCheckResult TDiagnosisRun::CheckSpeaksHttp() {
  TCheckResult check;
  check.Step = dsSpeaksHttp;
  const std::string peer = ProxyPeer(addresses_.front());
  // Any status line shows HTTP; a 407 names the schemes.
  const Clock::time_point start = Clock::now();
  TProbeAnswer answer;
  const bool answered =
      request_.Fields.ProxyOverTls ? ProbeOverTls(answer, check) : Probe(answer, check);
  check.Milliseconds = MillisecondsSince(start);
  if (!answered) return check;
  if (answer.Http) {
    const std::string& status_line = answer.StatusLine;
    check.AddFact("reply", status_line);
    probe_status_ = answer.Status;
    // A 407, or any answer to CONNECT, is the proxy's own.
    if (answer.Status == 407 || https_) NoteProxyOwn(answer.Status, answer.Server);
    for (TAuthChallenge& challenge : answer.Challenges) {
      bool known = false;
      for (const std::string& scheme : offered_schemes_)
        known = known || platform::SameText(scheme, challenge.Scheme);
      if (!known) offered_schemes_.push_back(challenge.Scheme);
      offered_challenges_.push_back(std::move(challenge));
    }
    if (!offered_schemes_.empty()) check.AddFact("asks for", Joined(offered_schemes_));
    check.Outcome = coOk;
    check.Cause = std::string(request_.Fields.ProxyOverTls ? "the proxy answered TLS, then "
                                                           : "the proxy answered ") +
                  "with \"" + status_line + "\"";
    return check;
  }
  const std::string& reply = answer.OtherBytes;
  check.Outcome = coFailed;
  if (reply.empty() && answer.TimedOut) {
    check.TimedOut = true;
    check.Cause = "the peer at " + peer + " accepted the connection and said nothing in " +
                  std::to_string(request_.TimeoutMs) + " ms";
    check.Fix = "check the proxy's type and port; a SOCKS server or a stuck service waits so";
  } else if (reply.empty() && AnswersSocks5(addresses_.front(), proxy_port_, service_host_,
                                            service_port_, WithinRun(request_.TimeoutMs))) {
    check.Cause = "the peer at " + peer + " is a SOCKS 5 server, not an HTTP proxy";
    check.Fix = "use it as a SOCKS proxy (--socks5 " + request_.Fields.ProxyServer + ":" +
                PortText(proxy_port_) + "), or give the HTTP proxy's port";
  } else if ((reply.empty() && !request_.Fields.ProxyOverTls &&
              AnswersTls(addresses_.front(), proxy_port_, WithinRun(request_.TimeoutMs))) ||
             reply[0] == 0x15 || reply[0] == 0x16) {
    AnsweredTls(check, peer);
  } else if (reply.empty()) {
    check.Cause = "the peer at " + peer + " accepted the connection and closed it without a word";
    check.Fix = "check the proxy's type and port; the service there does not speak HTTP";
  } else if (reply[0] == 0x05 || reply[0] == 0x00) {
    check.Cause = "the peer at " + peer + " answered like a SOCKS server";
    check.Fix = "use it as a SOCKS proxy (--socks5), or give the HTTP proxy's port";
  } else {
    check.Cause = "the peer at " + peer + " does not speak HTTP";
    check.Fix = "check that the port belongs to an HTTP proxy";
  }
  return check;
}

TRouteOptions TDiagnosisRun::RouteOptions(const TAuthenticationClass* scheme,
                                          bool stop_at_tunnel) const {
  TRouteOptions options;
  options.Fields = request_.Fields;
  options.Scheme = scheme;
  options.StopAtTunnel = stop_at_tunnel;
  options.TimeoutMs = request_.TimeoutMs;
  options.ConnectTimeoutMs = request_.ConnectTimeoutMs;
  // The click ends with the run.
  options.Deadline = run_time_;
  options.CaFile = request_.CaFile;
  options.ProxyCaFile = request_.ProxyCaFile;
  return options;
}

TCheckResult TDiagnosisRun::CheckAuthentication() {
  TCheckResult check;
  check.Step = dsAuthentication;
  const Clock::time_point start = Clock::now();
  const std::string& user = request_.Fields.ProxyUser;
  if (probe_status_ != 407) {
    check.Outcome = coOk;
    check.Cause = "the proxy asks for no login";
    return check;
  }
  check.AddFact("asks for", Joined(offered_schemes_));
  if (offered_schemes_.empty()) {
    check.Outcome = coFailed;
    check.Cause = "the proxy asks for a login (407) but names no scheme";
    check.Fix = "ask the proxy's administrator which login the proxy expects";
    return check;
  }
  // The strongest scheme first: it is the one the client picks when several are offered.
  std::vector<std::pair<const TAuthenticationClass*, const TAuthChallenge*>> schemes;
  bool user_needed = true;
  for (const std::string& name : offered_schemes_) {
    const TAuthenticationClass* scheme = FindAuthScheme(name);
    if (scheme == nullptr) {
      check.AddFact(name, "not known to this program");
      continue;
    }
    const TAuthChallenge* challenge = FindChallenge(offered_challenges_, name);
    // Negotiate answers from the Kerberos ticket: no user name is asked for.
    if (scheme->Missing == nullptr || challenge == nullptr ||
        scheme->Missing(*challenge, user) != kMissingUserName)
      user_needed = false;
    schemes.emplace_back(scheme, challenge);
  }
  if (user.empty() && user_needed) {
    check.Outcome = coFailed;
    check.Cause =
        "the proxy asks for a login (" + Joined(offered_schemes_) + ") and no user name was given";
    check.Fix = CredentialsFix(false, ftCommandLine);
    return check;
  }
  std::stable_sort(schemes.begin(), schemes.end(), [](const auto& a, const auto& b) {
    return a.first->Strength > b.first->Strength;
  });
  const TAuthenticationClass* refused = nullptr;
  // Why Kerberos could not answer at all (no ticket), and whether the proxy had a ticket sent
  // to it that it refused.
  std::string no_ticket;
  bool ticket_refused = false;
  // Without a user name, whose own login answered (single sign-on on Windows): the accepted
  // scheme's and the first refused one's.
  std::string accepted_sso, refused_sso;
  for (const auto& [scheme, challenge] : schemes) {
    // Through SSPI (Windows) Negotiate answers with the typed credentials or as the logged-on
    // user, not from a ticket of its own.
    const std::string system_login = SingleSignOnUser(*scheme);
    const bool kerberos = IsKerberos(*scheme) && system_login.empty();
    const std::string sso = user.empty() ? system_login : std::string();
    const std::string lacks = scheme->Missing != nullptr && challenge != nullptr
                                  ? scheme->Missing(*challenge, user)
                                  : std::string();
    if (!lacks.empty()) {
      check.AddFact(scheme->SchemeName, "cannot be tried: " + lacks);
      if (kerberos) no_ticket = lacks;
      continue;
    }
    TRouteOutcome attempt = RunWatchedClick(settings_, RouteOptions(scheme, https_));
    LearnProxyServer(attempt);
    const TRouteExchange* last = attempt.Last();
    // tinyproxy refuses a wrong password with 401 and WWW-Authenticate: still the proxy's.
    const bool refused_401 = last != nullptr && last->Status == 401 && ProxyOwns(*last);
    if (last != nullptr && (last->Status == 407 || refused_401)) {
      bool sent = false;
      for (const TRouteExchange& exchange : attempt.Exchanges)
        sent = sent || platform::SameText(exchange.ProxyScheme, scheme->SchemeName);
      std::string fact = "the password for " + user + " was refused";
      if (!sso.empty()) {
        // The client's own words name the logged-on user and what refused the login.
        fact = platform::Trim(ErrorText(attempt.Failure));
        if (refused == nullptr) refused_sso = sso;
      } else if (kerberos && sent) {
        fact = "the proxy refused the Kerberos ticket";
        ticket_refused = ticket_refused || refused == nullptr;
      } else if (kerberos) {
        fact = "Kerberos could not make a token: " + platform::Trim(ErrorText(attempt.Failure));
      }
      if (refused_401) fact += " (the proxy answered " + last->StatusText() + ", not 407)";
      check.AddFact(scheme->SchemeName, fact);
      if (refused == nullptr) refused = scheme;
    } else if (attempt.StoppedAtTunnel || (last != nullptr && last->Status > 0)) {
      check.AddFact(scheme->SchemeName, !sso.empty() ? "accepted as the logged-on user " + sso
                                        : kerberos
                                            ? "the Kerberos ticket was accepted"
                                            : "the credentials of " + user + " were accepted");
      if (route_scheme_ == nullptr) {
        route_scheme_ = scheme;
        accepted_sso = sso;
        // Plain http: that click went all the way to the service already.
        if (!https_) route_.emplace(std::move(attempt));
      }
    } else {
      check.AddFact(scheme->SchemeName, "no answer: " + platform::Trim(ErrorText(attempt.Failure)));
    }
  }
  check.Milliseconds = MillisecondsSince(start);
  if (route_scheme_ != nullptr) {
    check.Outcome = coOk;
    const std::string who =
        accepted_sso.empty() ? user : "the login as the logged-on user " + accepted_sso;
    check.Cause = "the proxy asks for " + Joined(offered_schemes_) + "; " + who +
                  " is accepted with " + route_scheme_->SchemeName;
    return check;
  }
  check.Outcome = coFailed;
  if (refused == nullptr) {
    NoSchemeTried(check, no_ticket);
    return check;
  }
  const std::string name = refused->SchemeName;
  check.Cause = "the proxy asks for " + name + ", and the password for " + user + " was refused";
  if (!refused_sso.empty()) {
    check.Cause = "the proxy asks for " + name + ", and the login as the logged-on user " +
                  refused_sso + " was refused";
    check.Fix =
        "sign in to this computer with an account of the proxy's Windows domain (single sign-on "
        "needs a domain member), or give the proxy user name and password";
  } else if (platform::SameText(name, "NTLM")) {
    check.Fix = "check the password or the domain (DOMAIN\\user)";
  } else if (IsKerberos(*refused) && ticket_refused) {
    // The ticket came from the KDC and was sent: the proxy could not read it (its keytab).
    check.Cause = "the proxy asks for " + name + ", and it refused the Kerberos ticket for HTTP@" +
                  request_.Fields.ProxyServer;
    check.Fix =
        "ask the proxy's administrator to check its keytab for that service principal: the "
        "ticket's key version or key is not in it";
  } else if (IsKerberos(*refused)) {
    check.Cause = "the proxy asks for " + name + ", and Kerberos gave no ticket for HTTP@" +
                  request_.Fields.ProxyServer + " that the proxy accepts";
    check.Fix =
        "check the Kerberos ticket (kinit), and name the proxy as its service principal does "
        "(HTTP/proxy.name@REALM), not by its address";
  } else {
    check.Fix = CredentialsFix(true, ftCommandLine);
  }
  return check;
}

void TDiagnosisRun::NoSchemeTried(TCheckResult& check, const std::string& no_ticket) const {
  const std::string offered = Joined(offered_schemes_);
  if (offered_schemes_.size() > 1) {
    check.Cause = "the proxy asks for " + offered + ", and none of them could be tried";
  } else if (!no_ticket.empty()) {
    check.Cause = "the proxy asks for " + offered + ", and this computer has " + no_ticket;
  } else {
    check.Cause = "the proxy asks for " + offered + ", which this program cannot answer";
  }
  // Without a ticket the scheme is fine: the user is not signed in to the realm.
  check.Fix = !no_ticket.empty()
                  ? "sign in to the domain, or get a Kerberos ticket (kinit user@REALM), and try "
                    "again"
                  : "ask the proxy's administrator for a scheme this computer can answer";
}

namespace {

// Squid's error pages name their kind; a few say plainly what went wrong.
std::string SquidErrorCause(const std::string& error, const std::string& target) {
  if (error.rfind("ERR_ACCESS_DENIED", 0) == 0) return "the proxy's rules deny " + target;
  if (error.rfind("ERR_CONNECT_FAIL", 0) == 0) return "the proxy could not connect to " + target;
  if (error.rfind("ERR_DNS_FAIL", 0) == 0) return "the proxy could not resolve " + target;
  if (error.rfind("ERR_READ_TIMEOUT", 0) == 0) return "the service did not answer the proxy";
  return "the proxy answered with its error page " + error;
}

void AddHeadFacts(TCheckResult& check, const TRouteExchange& exchange) {
  check.AddFact("reply", exchange.StatusLine);
  for (const char* name : {"Via", "X-Squid-Error", "Server", "Content-Type"}) {
    std::string value = exchange.Header(name);
    if (!value.empty()) check.AddFact(name, value);
  }
}

bool LooksLikeHtml(const std::string& body, const std::string& content_type) {
  if (platform::LowerCase(content_type).find("html") != std::string::npos) return true;
  const std::string start = platform::LowerCase(platform::Trim(body.substr(0, 256)));
  return start.rfind("<!doctype html", 0) == 0 || start.rfind("<html", 0) == 0;
}

// The text of an HTML page's <title>, "" when it has none.
std::string HtmlTitle(const std::string& body) {
  const std::string lower = platform::LowerCase(body);
  const size_t open = lower.find("<title>");
  if (open == std::string::npos) return std::string();
  const size_t close = lower.find("</title>", open);
  if (close == std::string::npos) return std::string();
  return platform::Trim(body.substr(open + 7, std::min<size_t>(close - open - 7, 120)));
}

}  // namespace

TPageSource TDiagnosisRun::PageSourceOf(const TRouteExchange& reply) {
  TPageSource source;
  const int32_t code = reply.Status;
  if (code / 100 == 2 || code <= 0 || !reply.Header("X-Squid-Error").empty()) return source;
  const std::string server = reply.Header("Server");
  // Plain http has shown no reply of the proxy's own yet: one is asked for.
  if (!https_) AskProxyItself();
  const bool proxys_line = proxy_server_ && *proxy_server_ == server;
  source.Product = ProxyProductOf(server);
  if (source.Product.empty() && proxy_server_) source.Product = ProxyProductOf(*proxy_server_);
  if (code == 502 || code == 504) {
    // A gateway's answer by definition (RFC 9110 sections 15.6.3, 15.6.5): the proxy's, unless
    // another server than the proxy names itself on it.
    source.Gateway = !proxys_line && proxy_server_ && !proxy_server_->empty() && !server.empty();
    source.Proxy = !source.Gateway;
    source.Evidence = std::to_string(code) + " is a gateway's answer (RFC 9110 section " +
                      (code == 502 ? "15.6.3" : "15.6.5") + ")";
    if (source.Gateway) {
      source.Evidence +=
          "; its Server line \"" + server + "\" is not the proxy's \"" + *proxy_server_ + "\"";
      source.Product.clear();
    }
  } else if (NamesProxyOnlyProduct(server)) {
    source.Proxy = true;
    source.Evidence = "its Server line names " + ProxyProductOf(server) + ", which is only a proxy";
  } else if (proxys_line) {
    source.Proxy = true;
    source.Evidence = server.empty() ? "it has no Server line, as the proxy's own replies"
                                     : "its Server line \"" + server + "\" is the proxy's own";
  }
  return source;
}

namespace {

// The proxy's own page, by the evidence every proxy gives: its cause and fix.
void ProxyPage(TCheckResult& check, const TPageSource& source, const std::string& status,
               int32_t code, const std::string& target) {
  check.AddFact("looks like", source.Gateway ? "a gateway's error page" : "the proxy's error page");
  check.AddFact("evidence", source.Evidence);
  if (!source.Product.empty()) check.AddFact("proxy product", source.Product);
  if (source.Gateway) {
    // Another server than the proxy names itself: a gateway in front of the service.
    check.Cause = "a gateway in front of the service answered " + status;
    check.Fix = "tell the service's operator: its gateway gets no valid answer from the service";
    return;
  }
  const std::string proxy =
      "the proxy" + (source.Product.empty() ? std::string() : " (" + source.Product + ")");
  if (code == 502) {
    check.Cause = proxy + " answered " + status + ": it got no valid answer from " + target;
  } else if (code == 504) {
    check.Cause = proxy + " answered " + status + ": " + target + " did not answer it in time";
  } else {
    check.Cause = proxy + " answered " + status + " with its own page, not the service";
  }
  check.Fix = code >= 500 ? "the proxy cannot get the service's answer: check the service's "
                            "address and port, then ask the proxy's administrator (the page "
                            "names the reason)"
                          : "ask the proxy's administrator; the page names the rule or the reason";
}

// The limit of the whole test when it was what ended the click; none for any other failure.
std::optional<int32_t> TotalLimitOf(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const ETotalTimeout& timeout) {
    return timeout.LimitMs;
  } catch (...) {
    return std::nullopt;
  }
}

// What the service's reply through one route says: whether it looks like the licence
// service's answer or like a proxy's error or block page. source: whose page an error reply
// is, when the evidence says it is not the service's.
TCheckResult JudgeServiceReply(TDiagnosisStep step, const TRouteOutcome& route,
                               const std::string& target, int32_t timeout_ms,
                               const TPageSource& source) {
  TCheckResult check;
  check.Step = step;
  const TRouteExchange* reply = route.LastRequest();
  check.Milliseconds = route.Milliseconds;
  if (reply == nullptr || reply->Status == 0) {
    if (NoteLocalFailure(check, route.Failure)) return check;
    check.Outcome = coFailed;
    const std::string error =
        route.Failure ? platform::Trim(ErrorText(route.Failure)) : std::string("no reply");
    // The click's failure is classed and named by the client's step it ended in.
    const std::optional<TFailedStep>& at = route.FailedStep;
    check.ClickFailure = ClassifyFailure(route.Failure, at);
    const std::string where = at ? " (" + PhaseWithPeer(at->Phase, at->Peer) + ")" : "";
    if (at) check.AddFact("failed at", PhaseWithPeer(at->Phase, at->Peer));
    if (!route.Connected && step == dsDirectRoute) {
      check.Cause = "the service at " + target + " cannot be reached" + where + ": " + error;
      check.Fix = "this network does not reach the service without the proxy";
    } else if (!route.Connected) {
      // Check 3 reached an address; the click tries them in turn within one limit.
      check.Cause = "the click did not reach the proxy" + where + ": " + error;
      check.Fix =
          "the proxy's name gives addresses that do not answer (see the TCP connect); give "
          "the proxy by an address that does, or have the name corrected";
    } else if (reply == nullptr) {
      check.Cause = "the request was not sent" + where + ": " + error;
      check.Fix = "check the service URL";
    } else if (*check.ClickFailure == fcTimeout) {
      const std::optional<int32_t> total = TotalLimitOf(route.Failure);
      check.Cause =
          (total ? "no whole reply within the limit of " + std::to_string(*total) +
                       " ms of the whole test"
                 : "no reply to the request within " + std::to_string(timeout_ms) + " ms") +
          where + ": " + error;
      check.Fix = "the service or the route to it is stuck; try again, then tell its operator";
    } else {
      check.Cause = "the reply broke off" + where + ": " + error;
      check.Fix = "the service or the route to it drops the connection; tell its operator";
    }
    return check;
  }
  AddHeadFacts(check, *reply);
  if (reply->FirstByteMs >= 0) check.AddFact("time to first byte", Ms(reply->FirstByteMs));
  check.AddFact("size", std::to_string(route.Body.size()) + " bytes");
  const std::string status = reply->StatusText();
  const std::string squid_error = reply->Header("X-Squid-Error");
  const bool html = LooksLikeHtml(route.Body, reply->Header("Content-Type"));
  const bool success = reply->Status >= 200 && reply->Status < 300;
  check.Outcome = coFailed;
  if (!squid_error.empty()) {
    check.AddFact("looks like", "the proxy's error page");
    check.Cause = SquidErrorCause(squid_error, target) + " (" + status + ")";
    check.Fix = "ask the proxy's administrator; the page names the rule or the failure";
  } else if (html && success) {
    const std::string title = HtmlTitle(route.Body);
    check.AddFact("looks like", "a block page");
    check.Cause = "the reply is an HTML page" + (title.empty() ? "" : " (\"" + title + "\")") +
                  ", not the licence service's answer: a proxy or filter's block page";
    check.Fix = "ask the network's administrator to allow " + target;
  } else if (!success && (source.Proxy || source.Gateway)) {
    ProxyPage(check, source, status, reply->Status, target);
  } else if (html && !reply->Header("Via").empty()) {
    check.AddFact("looks like", "the proxy's error page");
    check.Cause = "the proxy answered " + status + " with its own page";
    check.Fix = "ask the proxy's administrator; the page names the reason";
  } else if (!success) {
    check.AddFact("looks like", "an error of the service");
    check.Cause = "the service answered " + status;
    if (reply->Status == 401 || reply->Status == 403) {
      check.Fix = "check the access token (the AccessToken setting)";
    } else if (reply->Status == 404) {
      check.Fix = "check the service URL";
    } else {
      check.Fix = "tell the service's operator; the service has a fault";
    }
  } else if (route.Failure) {
    // A good head, and then the body did not come to its end.
    const std::optional<TFailedStep>& at = route.FailedStep;
    check.ClickFailure = ClassifyFailure(route.Failure, at);
    const std::optional<int32_t> total = TotalLimitOf(route.Failure);
    check.Cause = "the service answered " + status + ", but " +
                  (total ? "its body did not come whole within the limit of " +
                               std::to_string(*total) + " ms of the whole test"
                         : std::string("its body broke off")) +
                  ": " + platform::Trim(ErrorText(route.Failure));
    check.Fix =
        "the service or the route to it is slow or stuck; try again, then tell its operator";
  } else {
    check.AddFact("looks like", "the licence service's answer");
    check.Outcome = coOk;
    check.Cause =
        "the service answered " + status + " (" + std::to_string(route.Body.size()) + " bytes)";
  }
  return check;
}

}  // namespace

TCheckResult TDiagnosisRun::CheckConnect() {
  TCheckResult check;
  check.Step = dsConnect;
  const std::string target = service_host_ + ":" + PortText(service_port_);
  if (!https_) {
    check.Outcome = coSkipped;
    check.Cause = "plain http goes through the proxy without a tunnel";
    return check;
  }
  check.Subject = "CONNECT " + target + " via " + ProxyPeer(request_.Fields.ProxyServer);
  const TRouteExchange* connect = route_->LastConnect();
  if (connect == nullptr || connect->Status == 0) {
    if (NoteLocalFailure(check, route_->Failure)) return check;
    check.Outcome = coFailed;
    check.ClickFailure = ClassifyFailure(route_->Failure, route_->FailedStep);
    check.Cause = "the proxy gave no answer to CONNECT " + target + ": " +
                  platform::Trim(ErrorText(route_->Failure));
    check.Fix = "check that the proxy allows tunnels (CONNECT)";
    return check;
  }
  check.Milliseconds = std::max(0.0, connect->FirstByteMs);
  AddHeadFacts(check, *connect);
  const std::string status = connect->StatusText();
  if (connect->Status >= 200 && connect->Status < 300) {
    check.Outcome = coOk;
    check.Cause = "the proxy opened a tunnel to " + target;
    return check;
  }
  check.Outcome = coFailed;
  const std::string squid_error = connect->Header("X-Squid-Error");
  if (connect->Status == 403 && service_port_ != kDefaultHttpsPort) {
    check.Cause = "the proxy refuses CONNECT to port " + PortText(service_port_) + " (" + status +
                  "): a port rule";
    check.Fix = "ask the proxy's administrator to allow CONNECT to port " +
                PortText(service_port_) + ", or reach the service on port 443";
  } else if (connect->Status == 403) {
    check.Cause = "the proxy refuses CONNECT to " + target + " (" + status + "): a site rule";
    check.Fix = "ask the proxy's administrator to allow " + service_host_;
  } else if (connect->Status == 407 || connect->Status == 401) {
    // A 401 to CONNECT is the proxy's too: tinyproxy refuses a password so.
    check.Cause = "the proxy still asks for a login for CONNECT (" + status + ")";
    check.Fix = CredentialsFix(true, ftCommandLine);
  } else if (!squid_error.empty()) {
    check.Cause = SquidErrorCause(squid_error, target) + " (" + status + ")";
    check.Fix = "check the service's address and port; the proxy cannot reach them";
  } else if (connect->Status >= 500) {
    // The proxy's own answer, as every answer to CONNECT: it could not reach the service.
    const std::string product = ProxyProductOf(connect->Header("Server"));
    check.Cause = "the proxy" + (product.empty() ? "" : " (" + product + ")") +
                  " could not open a tunnel to " + target + ": it answered " + status;
    check.Fix = "check the service's address and port; the proxy cannot reach them";
  } else {
    check.Cause = "the proxy answered CONNECT " + target + " with " + status;
    check.Fix = "ask the proxy's administrator whether tunnels to " + target + " are allowed";
  }
  return check;
}

namespace {

bool SameCertificate(const TCertificateInfo& a, const TCertificateInfo& b) {
  return a.Sha256Fingerprint.empty() ? a.Pem == b.Pem : a.Sha256Fingerprint == b.Sha256Fingerprint;
}

bool ShowsInspection(const TTlsPeerReport& tls) {
  return !tls.Inspection.empty() &&
         (tls.InspectionEvidence == ieProxyCa || tls.InspectionEvidence == ieChainDiffers);
}

}  // namespace

void TDiagnosisRun::WeighInspection(TTlsPeerReport& tls) {
  if (!IssuerInQuestion(tls) || tls.InspectionEvidence != ieNone || !request_.Direct) return;
  // The chain the service presents without the proxy is the one to compare with.
  const TRouteOutcome& direct = DirectOutcome();
  if (!direct.Tls || direct.Tls->Chain.empty()) return;
  tls.InspectionEvidence = SameCertificate(direct.Tls->Chain.front(), tls.Chain.front())
                               ? ieSameChainDirect
                               : ieChainDiffers;
  NoteInspection(tls);
}

TCheckResult TDiagnosisRun::CheckTlsHandshake() {
  TCheckResult check;
  check.Step = dsTlsHandshake;
  if (!https_) {
    check.Outcome = coSkipped;
    check.Cause = "plain http: no TLS";
    return check;
  }
  if (!route_->Tls) {
    check.Outcome = coFailed;
    check.Cause = "TLS did not start: " + platform::Trim(ErrorText(route_->Failure));
    check.Fix = "check that OpenSSL 3 (libssl3) is installed";
    return check;
  }
  TTlsPeerReport tls = *route_->Tls;
  WeighInspection(tls);
  check.Milliseconds = route_->TlsMs;
  if (!tls.Protocol.empty()) check.AddFact("protocol", tls.Protocol);
  if (!tls.Cipher.empty()) check.AddFact("cipher", tls.Cipher);
  for (size_t i = 0; i < tls.Chain.size(); ++i) {
    check.AddFact("certificate " + std::to_string(i),
                  tls.Chain[i].Subject + " (issued by " + tls.Chain[i].Issuer + ")");
  }
  if (!tls.Inspection.empty()) check.AddFact("inspection", tls.Inspection);
  if (tls.CommonNameOnly) check.AddFact("names", CommonNameOnlyText(tls));
  check.AddFact("verification", tls.Refusal.empty() ? "accepted" : tls.Refusal);
  const std::string issuer = "\"" + ServerIssuer(tls.Chain) + "\"";
  if (!tls.Completed) {
    check.Outcome = coFailed;
    check.Cause = "the TLS handshake with " + service_host_ + " failed: " +
                  (tls.Refusal.empty() ? platform::Trim(ErrorText(route_->Failure)) : tls.Refusal);
    check.Fix = ShowsInspection(tls)
                    ? "the proxy inspects TLS: ask its administrator to leave the service out"
                    : "check that the service speaks TLS on port " + PortText(service_port_);
    return check;
  }
  if (!tls.Refusal.empty()) {
    check.Outcome = coFailed;
    if (ShowsInspection(tls)) {
      check.Cause = "the proxy at " + tls.TunnelProxy +
                    " appears to inspect TLS: the certificate presented for " + service_host_ +
                    " is issued by " + issuer + ", a CA this system does not trust" +
                    (tls.InspectionEvidence == ieProxyCa
                         ? ", the CA of the proxy's own certificate"
                         : "; without the proxy the service presents another certificate");
      check.Fix =
          "add the proxy's CA to the trusted roots (--ca-file), or ask for the service to be "
          "left out of the inspection";
    } else if (!tls.Inspection.empty()) {
      check.Cause = "the certificate presented for " + service_host_ + " is issued by " + issuer +
                    ", which is not trusted: the service's own CA, or a proxy that inspects TLS";
      check.Fix = request_.Direct
                      ? "ask the service's operator whose CA that is; once known, add it to the "
                        "trusted roots (--ca-file)"
                      : "--diagnose-direct compares the certificate the service presents without "
                        "the proxy; once you know whose CA it is, add it to the trusted roots "
                        "(--ca-file)";
    } else if (tls.InspectionEvidence == ieSameChainDirect) {
      check.Cause = "the certificate of " + service_host_ + " was refused: " + tls.Refusal +
                    "; without the proxy the service presents the same certificate, so " + issuer +
                    " is the service's own CA, not a proxy's";
      check.Fix = CertificateFix(true, ftCommandLine);
    } else {
      check.Cause = "the certificate of " + service_host_ + " was refused: " + tls.Refusal;
      check.Fix = CertificateFix(false, ftCommandLine);
    }
    return check;
  }
  check.Outcome = coOk;
  check.Cause = tls.Protocol + " with " + service_host_ + ", certificate verified";
  if (tls.TrustedThroughAddedFile && ShowsInspection(tls)) {
    check.Cause += " only through the added CA file: the proxy at " + tls.TunnelProxy +
                   " appears to inspect TLS";
  } else if (tls.TrustedThroughAddedFile && !tls.Inspection.empty()) {
    check.Cause += " only through the added CA file: " + issuer +
                   " is the service's own CA, or a proxy's that inspects TLS";
  }
  if (tls.CommonNameOnly) {
    check.Cause +=
        "; it has no subject alternative names and is accepted by its common name only: "
        "browsers refuse such a certificate (RFC 9525)";
  }
  return check;
}

TCheckResult TDiagnosisRun::CheckServiceReply() {
  const TRouteExchange* reply = route_->LastRequest();
  const TPageSource source = reply != nullptr ? PageSourceOf(*reply) : TPageSource();
  TCheckResult check =
      JudgeServiceReply(dsServiceReply, *route_, service_host_ + ":" + PortText(service_port_),
                        request_.TimeoutMs, source);
  const TRouteExchange* connect = route_->LastConnect();
  if (connect != nullptr) check.Milliseconds -= std::max(0.0, connect->FirstByteMs);
  if (route_->TlsMs > 0) check.Milliseconds -= route_->TlsMs;
  check.Milliseconds = std::max(0.0, check.Milliseconds);
  return check;
}

const TRouteOutcome& TDiagnosisRun::DirectOutcome() {
  if (!direct_) {
    TRouteOptions options = RouteOptions(nullptr, false);
    options.Fields.ProxyServer.clear();
    options.Fields.ProxyPort = "0";
    options.Fields.ProxyUser.clear();
    options.Fields.ProxyPassword.clear();
    direct_.emplace(RunWatchedClick(settings_, options));
  }
  return *direct_;
}

TCheckResult TDiagnosisRun::CheckDirectRoute() {
  if (!request_.Direct) {
    TCheckResult check;
    check.Step = dsDirectRoute;
    check.Outcome = coSkipped;
    check.Cause = "not asked for (--diagnose-direct tries the service without the proxy)";
    return check;
  }
  const TRouteOutcome& direct = DirectOutcome();
  // Without the proxy the reply is the service's own side, whoever names itself on it.
  TCheckResult check =
      JudgeServiceReply(dsDirectRoute, direct, service_host_ + ":" + PortText(service_port_),
                        request_.TimeoutMs, TPageSource());
  if (direct.Tls) {
    check.AddFact("verification", direct.Tls->Refusal.empty() ? "accepted" : direct.Tls->Refusal);
  }
  if (check.Outcome == coOk) check.Cause += " without the proxy";
  return check;
}

int32_t TDiagnosisRun::WithinRun(int32_t own_ms) const {
  if (run_time_.Unlimited()) return own_ms;
  const int32_t left = std::max(1, run_time_.LeftMs());
  return own_ms > 0 ? std::min(own_ms, left) : left;
}

int32_t TDiagnosisRun::ConnectMs() const {
  return WithinRun(request_.ConnectTimeoutMs > 0 ? request_.ConnectTimeoutMs : request_.TimeoutMs);
}

void TDiagnosisRun::UnderRunLimit(TTCPConnection& client, TPhase phase,
                                  const std::string& peer) const {
  client.CallDeadline = run_time_;
  client.TimeoutPhase = phase;
  client.TimeoutPeer = peer;
}

TDiagnosis TDiagnosisRun::Run() {
  run_time_ = platform::TDeadline(settings_.TotalTimeout);
  TDiagnosis diagnosis;
  diagnosis.Url = request_.Fields.Url;
  diagnosis.ProxyServer = request_.Fields.ProxyServer;
  diagnosis.ProxyPort = request_.Fields.ProxyPort;
  diagnosis.ProxyUser = request_.Fields.ProxyUser;

  struct TStepCheck {
    TDiagnosisStep step;
    TCheckResult (TDiagnosisRun::*check)();
  };
  static constexpr TStepCheck kChecks[] = {
      {dsProxySource, &TDiagnosisRun::CheckProxySource},
      {dsResolve, &TDiagnosisRun::CheckResolve},
      {dsTcpConnect, &TDiagnosisRun::CheckTcpConnect},
      {dsSpeaksHttp, &TDiagnosisRun::CheckSpeaksHttp},
      {dsAuthentication, &TDiagnosisRun::CheckAuthentication},
      {dsConnect, &TDiagnosisRun::CheckConnect},
      {dsTlsHandshake, &TDiagnosisRun::CheckTlsHandshake},
      {dsServiceReply, &TDiagnosisRun::CheckServiceReply},
  };
  for (const TStepCheck& step : kChecks) {
    // The click through the proxy, which the checks after the login read.
    if (step.step == dsConnect && !route_) {
      route_.emplace(RunWatchedClick(settings_, RouteOptions(route_scheme_, false)));
      LearnProxyServer(*route_);
    }
    TCheckResult result = (this->*step.check)();
    const TCheckOutcome outcome = result.Outcome;
    Add(diagnosis, std::move(result));
    // A refused certificate is let through (as the window lets it), so the reply can still
    // be judged; any other failure ends the branch.
    const bool branch_ends = outcome == coFailed && !(step.step == dsTlsHandshake && route_ &&
                                                      route_->Tls && route_->Tls->Completed);
    if (branch_ends) {
      SkipRest(diagnosis, static_cast<TDiagnosisStep>(step.step + 1),
               std::string("needs ") + StepTitle(step.step) + " to succeed");
      break;
    }
  }
  Add(diagnosis, CheckDirectRoute());
  return diagnosis;
}

}  // namespace proxytest
