#include "http/http_client.h"

#include <array>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "http/http_protocol.h"
#include "http/http_route.h"
#include "message/auth_registry.h"
#include "message/host_path.h"
#include "message/negotiate_authentication.h"
#include "message/proxy_product.h"
#include "platform/connection_errors.h"
#include "platform/text.h"
#include "stack/socket_error.h"

namespace proxytest {

namespace {

constexpr int32_t kDefaultHttpPort = 80;
// A scheme that keeps asking for credentials the handler claims to have given would loop for
// ever; after this many asks within one answer the challenge counts as not answered.
constexpr int32_t kMaxCredentialAsks = 8;
// A server sends one "100 Continue", rarely a few; one that sends them without end would keep
// the call alive for ever.
constexpr int32_t kMaxInterimReplies = 16;

// How a peer that dropped the connection shows in a send or a receive.
// How long after a reply a kept connection goes on without a look for the peer's close, for a
// request that may go again: servers keep idle connections for seconds at least, and one that
// closes sooner is met by the reply's read.
constexpr int32_t kRecentReplyMs = 1000;

bool IsPeerAbort(int32_t socket_error) {
  return socket_error == WSAECONNRESET || socket_error == WSAECONNABORTED ||
         socket_error == WSAESHUTDOWN;
}

// A step of the request cycle: reported as a phase of the call, and named by a time-out while
// it runs.
class TCycleStep {
 public:
  TCycleStep(TTCPConnection& connection, TPhase phase, const std::string& peer,
             const std::string& target = std::string())
      : connection_(connection),
        saved_phase_(connection.TimeoutPhase),
        saved_peer_(connection.TimeoutPeer),
        saved_target_(connection.TimeoutTarget),
        scope_(connection, phase, peer, target) {
    connection_.TimeoutPhase = phase;
    connection_.TimeoutPeer = peer;
    connection_.TimeoutTarget = target;
  }
  ~TCycleStep() {
    connection_.TimeoutPhase = saved_phase_;
    connection_.TimeoutPeer = saved_peer_;
    connection_.TimeoutTarget = saved_target_;
  }
  TCycleStep(const TCycleStep&) = delete;
  TCycleStep& operator=(const TCycleStep&) = delete;

  void Succeed(const std::string& detail = std::string()) { scope_.Succeed(detail); }
  // Tells the listeners a head the step sent or read; gathered only when someone listens.
  void ReportHead(const std::function<THTTPHead()>& head) {
    if (connection_.PhaseHeard()) scope_.ReportFact(head());
  }
  // What WriteRequestHead tells of the head it sends, or nothing when no one listens.
  std::function<void(THTTPHead)> SentHeads() {
    if (!connection_.PhaseHeard()) return nullptr;
    return [this](THTTPHead head) { scope_.ReportFact(std::move(head)); };
  }

 private:
  TTCPConnection& connection_;
  TPhase saved_phase_;
  std::string saved_peer_;
  std::string saved_target_;
  TPhaseScope scope_;
};

// Restores ProtocolVersion when a POST leaves, however it leaves.
class TVersionScope {
 public:
  explicit TVersionScope(TCustomHTTP& client) : client_(client), saved_(client.ProtocolVersion) {}
  ~TVersionScope() { client_.ProtocolVersion = saved_; }
  TVersionScope(const TVersionScope&) = delete;
  TVersionScope& operator=(const TVersionScope&) = delete;

 private:
  TCustomHTTP& client_;
  THTTPProtocolVersion saved_;
};

std::string ReplaceLineBreaks(const std::string& text, const std::string& separator) {
  std::string result;
  size_t start = 0;
  for (size_t found = text.find("\r\n"); found != std::string::npos;
       found = text.find("\r\n", start)) {
    result += text.substr(start, found - start) + separator;
    start = found + 2;
  }
  return result + text.substr(start);
}

// The parts of a URL that a reference is resolved against.
bool SameResolutionBase(const TURI& a, const TURI& b) {
  return a.ProtocolPart == b.ProtocolPart && a.UserPart == b.UserPart &&
         a.PasswordPart == b.PasswordPart && a.HostPart == b.HostPart && a.PortPart == b.PortPart &&
         a.PathPart == b.PathPart && a.DocumentPart == b.DocumentPart && a.QueryPart == b.QueryPart;
}

// Protocol, host and port, compared without regard to case.
std::string OriginOf(const TURI& target) {
  std::string origin;
  origin.reserve(target.ProtocolPart.size() + target.HostPart.size() + target.PortPart.size() + 4);
  origin.append(target.ProtocolPart).append("://").append(target.HostPart).append(":");
  for (char& c : origin)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  return origin.append(target.PortPart);
}

// Asks the scheme what to do until it sends or gives up; on naAskProgram the handler is asked
// for credentials, which then go back into user and password.
bool RunAuthDecision(TCustomHTTP& client, TAuthentication& auth, const TOnAuthorization& handler,
                     std::string& user, std::string& password,
                     const std::function<void()>& on_handled) {
  for (int32_t asks = 0;;) {
    switch (auth.NextAction()) {
      case naSendRequest:
        return true;
      case naGiveUp:
        return false;
      case naAskProgram: {
        if (!handler || asks++ >= kMaxCredentialAsks) return false;
        auth.SetCredentialUser(user);
        auth.SetCredentialPassword(password);
        bool handled = false;
        handler(&client, &auth, handled);
        if (!handled) return false;
        if (on_handled) on_handled();
        user = auth.CredentialUser();
        password = auth.CredentialPassword();
        break;
      }
    }
  }
}

}  // namespace

// ---- construction ----

TCustomHTTP::TCustomHTTP(platform::TFrameworkComponent* owner)
    : TTCPClient(owner), target_uri_(std::make_unique<TURI>()) {
  SetPort(kDefaultHttpPort);
  current_exchange_ = std::make_unique<THTTPProtocol>(*this, ProtocolVersion);
  proxy_params_ = std::make_unique<TProxyConnectionInfo>();
  proxy_params_->ResetToDefaults();
}

TCustomHTTP::~TCustomHTTP() {
  current_exchange_.reset();
  target_uri_.reset();
  proxy_params_.reset();
}

// ---- properties ----

void TCustomHTTP::SetHost(const std::string& host) {
  TTCPClient::SetHost(host);
  target_uri_->HostPart = host;
}

void TCustomHTTP::SetPort(int32_t port) {
  TTCPClient::SetPort(port);
  target_uri_->PortPart = platform::IntToStr(port);
}

void TCustomHTTP::StoreEndpoint(const std::string& host, int32_t port) {
  host_ = host;
  port_ = port;
}

void TCustomHTTP::SetCookieManager(TCookieManager* manager) {
  if (manager == cookie_manager_) return;  // re-assigning must not destroy the manager
  if (cookie_manager_ != nullptr) {
    TCookieManager* previous = std::exchange(cookie_manager_, nullptr);
    if (cookie_manager_owned_) {
      delete previous;
    } else {
      RemoveFreeNotification(previous);
    }
  }
  cookie_manager_ = manager;
  cookie_manager_owned_ = false;
  if (manager != nullptr) FreeNotification(manager);
}

void TCustomHTTP::Notification(platform::TFrameworkComponent* component,
                               platform::TOperation operation) {
  TTCPClient::Notification(component, operation);
  if (operation == platform::TOperation::opRemove && component == cookie_manager_) {
    cookie_manager_ = nullptr;
    cookie_manager_owned_ = false;
  }
}

void TCustomHTTP::NotifyDisconnected() {
  TTCPClient::NotifyDisconnected();
  if (current_exchange_) {
    THTTPRequest& request = Request();
    // A finished handshake authenticated the connection that is gone; a scheme that is not
    // bound to a connection (Digest) goes on answering on the next one.
    const std::unique_ptr<TAuthentication>& auth = request.CurrentAuth;
    if (auth && auth->KeepsConnection() && auth->StepCount() == auth->StepIndex) {
      request.CurrentAuth.reset();
    }
  }
  if (proxy_params_ && proxy_params_->ProxyAuth) proxy_params_->ProxyAuth->Restart();
  open_tunnel_.clear();
}

// ---- entry operations ----

void TCustomHTTP::GetToStream(const std::string& url, platform::TStream* sink) {
  ExecuteRequest(hmGet, url, nullptr, sink);
}

std::string TCustomHTTP::GetAsText(const std::string& url) {
  // A string stream, so that the body is handed over without a second copy.
  TTextBodySink body(MaxTextBodyBytes);
  GetToStream(url, &body);
  return std::move(body.Data());
}

void TCustomHTTP::PostStream(const std::string& url, platform::TStream* source,
                             platform::TStream* sink) {
  if (IsConnected()) CloseConnection();
  TVersionScope version(*this);
  if (!HTTPOptions.Contains(hoKeepOrigProtocol)) ProtocolVersion = pv1_0;
  ExecuteRequest(hmPost, url, source, sink);
}

void TCustomHTTP::PostFormToStream(const std::string& url, platform::TStringList* fields,
                                   platform::TStream* sink) {
  THTTPRequest& request = Request();
  if (request.ContentType.empty() || platform::SameText(request.ContentType, "text/html")) {
    request.ContentType = "application/x-www-form-urlencoded";
  }
  platform::TStringStream body(JoinFormFields(fields));
  PostStream(url, &body, sink);
}

std::string TCustomHTTP::PostFormAsText(const std::string& url, platform::TStringList* fields) {
  TTextBodySink reply(MaxTextBodyBytes);
  PostFormToStream(url, fields, &reply);
  return std::move(reply.Data());
}

std::string TCustomHTTP::JoinFormFields(platform::TStringList* fields) {
  if (fields == nullptr) return std::string();
  if (HTTPOptions.Contains(hoForceEncodeParams)) EncodeFormValues(*fields);
  std::string text = fields->Text();
  if (fields->Count() > 1) text = ReplaceLineBreaks(text, "&");
  return platform::Trim(text);
}

void TCustomHTTP::EncodeFormValues(platform::TStringList& fields) {
  const int32_t count = fields.Count();
  for (int32_t i = 0; i < count; ++i) {
    // The value is looked up by name, so of lines with the same name the first is encoded.
    const std::string name = fields.Names(i);
    const int32_t first = fields.IndexOfName(name);
    if (first < 0) continue;
    const std::string value = fields.ValueFromIndex(first);
    if (!value.empty()) fields.Put(first, name + "=" + TURI::EscapeParamValue(value));
  }
}

// ---- the request cycle ----

void TCustomHTTP::ExecuteRequest(THTTPMethod method, const std::string& url,
                                 platform::TStream* source, platform::TStream* sink) {
  THTTPRequest& request = Request();
  THTTPResponse& response = Response();
  ServerAuthAttempts = 0;
  ProxyAuthAttempts = 0;
  request.RequestTarget = url;
  request.RequestMethod = method;
  request.BodySource = source;
  response.BodySink = sink;
  // On every way out: the streams are the caller's, so no link to them survives the call,
  // and the count of passes starts again at the next call.
  struct TCallEnd {
    TCustomHTTP& client;
    ~TCallEnd() {
      client.Request().BodySource = nullptr;
      client.Response().BodySink = nullptr;
      client.RedirectsFollowed = 0;
    }
  } call_end{*this};
  const TCallTimeScope call_time(*this);
  exchange_in_flight_ = false;
  handshake_cut_.reset();
  open_tunnel_.clear();  // a tunnel serves the passes of the call that opened it
  try {
    RunPasses(sink);
  } catch (const EHTTPProtocolException&) {
    // The error reply was read to its end: the connection is in step.
    if (!response.ConnectionReusable()) CloseConnection();
    throw;
  } catch (...) {
    // Broken off between writing a request and reading its reply to the end (a time-out, a
    // failed TLS switch, a bad chunk): what is left on the connection belongs to no call.
    if (exchange_in_flight_ || !response.ConnectionReusable()) CloseConnection();
    // A step's own time-out that came when the call's time was up is the call's.
    RaiseAsCallTimeout(std::current_exception(), TimeoutStep());
  }
  if (!response.ConnectionReusable()) CloseConnection();
}

TCustomHTTP::TCallTimeScope::TCallTimeScope(TCustomHTTP& client) : client_(client) {
  if (client_.call_time_scopes_++ == 0)
    client_.CallDeadline = platform::TDeadline(client_.TotalTimeout);
}

TCustomHTTP::TCallTimeScope::~TCallTimeScope() {
  if (--client_.call_time_scopes_ == 0) client_.CallDeadline = platform::TDeadline(0);
}

void TCustomHTTP::RunPasses(platform::TStream* sink) {
  THTTPRequest& request = Request();
  THTTPResponse& response = Response();
  const int64_t sink_start = sink != nullptr ? sink->Position() : 0;
  std::string origin;
  for (bool first_pass = true;; first_pass = false) {
    ++RedirectsFollowed;
    // An answered challenge sends this pass's request again, also after a redirect.
    const std::string reference = request.RequestTarget;
    const TURI base = *target_uri_;
    PrepareTarget(request);
    std::string pass_origin = OriginOf(*target_uri_);
    if (first_pass) origin = pass_origin;
    request.OmitAuthorization = pass_origin != origin;
    response.StatusLine = SendAndReadStatusLine(request, response);
    TCycleStep reply(*this, phBody, HopPeer(request));
    for (int32_t interim = 0;; ++interim) {
      if (interim > kMaxInterimReplies)
        throw EHTTPBadReply(brTooManyInterimReplies, "Too many interim replies.");
      current_exchange_->ReadResponseHead();
      reply.ReportHead([&response] { return response.ReceivedHead(); });
      StoreReplyCookies(request, response);
      // Every interim reply (102 Processing, 103 Early Hints, any unknown 1xx) is skipped like
      // 100; only 101 ends the exchange, and it is refused, as no upgrade was asked for.
      const int32_t code = response.StatusCode();
      if (code / 100 != 1 || code == 101) break;
      response.StatusLine = ReadLine();
    }

    THTTPNextStep step = nsUndecided;
    try {
      step = DecideNextStep(*current_exchange_);
    } catch (const EHTTPProtocolException&) {
      reply.Succeed(response.StatusLine);  // read to its end: the reply itself is the failure
      throw;
    }
    reply.Succeed(response.StatusLine);
    exchange_in_flight_ = false;
    recent_reply_ = platform::TDeadline(kRecentReplyMs);
    switch (step) {
      case nsFollow: {
        if (sink != nullptr) {
          sink->SetSize(sink_start);
          sink->SetPosition(sink_start);
        }
        const int32_t code = response.LastStatusCode();
        if (code != 401 && code != 407) {
          ServerAuthAttempts = 0;
          ProxyAuthAttempts = 0;
        }
        break;
      }
      case nsDone:
        return;
      case nsUndecided:
        throw EHTTPRequestFailure(rfUndefinedSituation, "Undefined situation");
      case nsRetryAuth:
        --RedirectsFollowed;
        request.RequestTarget = reference;
        *target_uri_ = base;
        break;
    }
  }
}

void TCustomHTTP::PrepareTarget(THTTPRequest& request) {
  TURI& target = *target_uri_;
  const TURI& resolved = ResolveTarget(request.RequestTarget);
  if (!resolved.UserPart.empty()) {
    request.Username = resolved.UserPart;
    request.Password = resolved.PasswordPart;
  }
  target.ProtocolPart = resolved.ProtocolPart;
  target.UserPart = request.Username;
  target.PasswordPart = request.Password;
  target.HostPart = resolved.HostPart;
  target.PortPart = resolved.PortPart;
  target.PathPart = resolved.PathPart;
  target.DocumentPart = resolved.DocumentPart;
  target.QueryPart = resolved.QueryPart;
  target.FragmentPart.clear();  // never part of a request
  std::string& request_target = request.RequestTarget;
  request_target.assign(target.PathPart).append(target.DocumentPart).append(target.QueryPart);
  const THTTPMethod method = request.RequestMethod;
  if (method == hmOptions && resolved.DocumentPart == "*") request.RequestTarget = "*";
  if ((method == hmOptions || method == hmTrace || method == hmPut || method == hmDelete) &&
      ProtocolVersion != pv1_1) {
    throw EHTTPRequestFailure(rfMethodNeedsHttp11, "This request method is supported in HTTP 1.1");
  }
  if (method == hmPost || method == hmPut) {
    const int64_t size = request.BodySource != nullptr ? request.BodySource->Size() : 0;
    if (size > std::numeric_limits<int32_t>::max()) {
      throw EHTTPRequestFailure(rfBodyTooLarge, "Request body is too large");
    }
    request.SetContentLength(size);
  } else {
    request.SetContentLength(-1);
  }
  request.Host = target.HostPart;
  if (target.PortPart != "80") request.Host.append(":").append(target.PortPart);
}

const TURI& TCustomHTTP::ResolveTarget(const std::string& reference) {
  const TURI& target = *target_uri_;
  TResolvedTarget& last = last_resolved_;
  if (last.valid && last.reference == reference && SameResolutionBase(last.base, target)) {
    return last.resolved;
  }
  last.valid = false;
  // The URL of the call, or a redirect's Location, is a reference resolved against the target
  // of the last pass (RFC 3986, 5): a relative one keeps its protocol, host and port; one that
  // names a host without a port goes to the default port of its protocol.
  TURI resolved = target.ResolveReference(reference);
  if (resolved.ProtocolPart.empty()) resolved.ProtocolPart = "http";
  const bool http = platform::SameText(resolved.ProtocolPart, "http");
  if (!http && !platform::SameText(resolved.ProtocolPart, "https")) {
    throw EUnknownProtocol("The URL scheme \"" + resolved.ProtocolPart +
                           "\" is not supported: only http and https URLs are requested");
  }
  if (resolved.HostPart.empty()) throw EURIException("Host field is empty");
  if (resolved.PortPart.empty()) resolved.PortPart = http ? "80" : "443";
  last.reference = reference;
  last.base = target;
  last.resolved = std::move(resolved);
  last.valid = true;
  return last.resolved;
}

THTTPRouteKind TCustomHTTP::SelectRoute() {
  const THTTPRoute route = ChooseRoute(*target_uri_, *proxy_params_);
  if (!platform::SameText(Host(), route.Host) || Port() != route.Port) {
    if (IsConnected()) CloseConnection();
    if (route.Kind == rkProxy || route.Kind == rkProxyTunnel) {
      StoreEndpoint(route.Host, route.Port);  // the target keeps its host and port
    } else {
      SetHost(route.Host);
      SetPort(route.Port);
    }
  }
  // The tunnel this call opened to the same target carries the next pass as it is.
  if (route.Kind == rkProxyTunnel && IsConnected() && open_tunnel_ == TunnelTarget()) {
    return route.Kind;
  }
  SwitchTlsForRoute(*this, route.Kind, proxy_params_->ProxyOverTls);
  return route.Kind;
}

void TCustomHTTP::PrepareRoute(THTTPRequest& request, THTTPRouteKind route) {
  PrepareRouteHeaders(request, route, ProtocolVersion, *target_uri_);
}

void TCustomHTTP::ConnectAndSend(THTTPRequest& request, THTTPResponse& response) {
  const THTTPRouteKind route = SelectRoute();
  PrepareRoute(request, route);
  CheckRequestFields(request);  // before the tunnel writes anything
  CheckBasicUserNames(request, *proxy_params_, route);
  exchange_in_flight_ = true;
  if (route == rkProxyTunnel) {
    if (!KeepTunnel(response)) OpenTunnel();
  } else {
    EnsureConnected(response, LookBeforeReuse(request));
  }
  TCycleStep step(*this, phRequestWrite, HopPeer(request));
  current_exchange_->WriteRequestHead(*proxy_params_, CookieHeaderFor(*target_uri_, request),
                                      step.SentHeads());
  const THTTPMethod method = request.RequestMethod;
  if ((method == hmPost || method == hmPut) && request.BodySource != nullptr) {
    WriteFromStream(request.BodySource, true, false, 0);
  }
  step.Succeed();
}

std::string TCustomHTTP::SendAndReadStatusLine(THTTPRequest& request, THTTPResponse& response) {
  try {
    ConnectAndSend(request, response);
    return ReadStatusLine(request);
  } catch (const EConnClosedGracefully&) {
    if (handshake_cut_) RaiseHandshakeCut();
    if (!MayResend(request)) throw;
  } catch (const ESocketError& error) {
    if (handshake_cut_ && IsPeerAbort(error.ErrorCode)) RaiseHandshakeCut();
    if (!MayResend(request) || !IsPeerAbort(error.ErrorCode)) throw;
  }
  // Nothing of a reply arrived, so the server dropped the kept connection before it took the
  // request: a request without side effects goes again, once, on a new connection.
  CloseConnection();
  ConnectAndSend(request, response);
  return ReadStatusLine(request);
}

std::string TCustomHTTP::ReadStatusLine(const THTTPRequest& request) {
  TCycleStep step(*this, phFirstByte, HopPeer(request));
  std::string line = ReadLine();
  handshake_cut_.reset();  // the message reached the connection it belongs to
  step.Succeed();
  return line;
}

std::string TCustomHTTP::HopPeer(const THTTPRequest& request) const {
  // Inside a tunnel the origin answers; otherwise whoever the connection goes to.
  if (request.RouteKind == rkProxyTunnel)
    return target_uri_->HostPart + ":" + target_uri_->PortPart;
  return host_ + ":" + std::to_string(port_);
}

bool TCustomHTTP::Repeatable(const THTTPRequest& request) {
  const THTTPMethod method = request.RequestMethod;
  return method == hmGet || method == hmHead || method == hmDelete || method == hmOptions ||
         method == hmTrace;
}

bool TCustomHTTP::MayResend(const THTTPRequest& request) const {
  // Inside a new tunnel the proxy has answered the CONNECT on this connection already; a kept
  // tunnel the origin closed is opened again.
  const bool kept = request.RouteKind == rkProxyTunnel ? kept_tunnel_ : kept_connection_;
  return kept && Repeatable(request);
}

bool TCustomHTTP::LookBeforeReuse(const THTTPRequest& request) {
  const bool recent = !recent_reply_.Unlimited() && !recent_reply_.Passed();
  return !(recent && Repeatable(request) && PendingInput().Size() == 0);
}

void TCustomHTTP::NoticePeerClose() {
  if (!IsConnected()) return;
  if (PendingInput().Size() == 0) {
    // A look without waiting: a close the peer sent after the last reply is already in the
    // socket, and one that comes while the request is on its way is met by
    // SendAndReadStatusLine. Waiting here would cost every request on a kept connection.
    FillInputBuffer(false, 0, false);
  } else {
    // Bytes the last reply left behind come to nothing when a close follows them; the close
    // is given its millisecond, so that the request goes on a new connection instead.
    PollForPeerClose(false);
  }
}

std::string TCustomHTTP::TunnelTarget() const {
  return target_uri_->HostPart + ":" + target_uri_->PortPart;
}

bool TCustomHTTP::KeepTunnel(THTTPResponse& response) {
  kept_tunnel_ = false;
  if (open_tunnel_.empty() || open_tunnel_ != TunnelTarget()) return false;
  if (!response.ConnectionReusable()) CloseConnection();
  NoticePeerClose();
  kept_tunnel_ = IsConnected();
  if (kept_tunnel_) return true;
  if (handshake_cut_) RaiseHandshakeCut();
  // SelectRoute left the closed tunnel's TLS in place: the new CONNECT goes in the clear.
  SwitchTlsForRoute(*this, rkProxyTunnel, proxy_params_->ProxyOverTls);
  return false;
}

void TCustomHTTP::EnsureConnected(THTTPResponse& response, bool look_first) {
  if (!response.ConnectionReusable()) CloseConnection();
  if (look_first) NoticePeerClose();
  kept_connection_ = IsConnected();
  if (!kept_connection_ && handshake_cut_) RaiseHandshakeCut();
  if (!kept_connection_) OpenConnection(ConnectTimeout != 0 ? ConnectTimeout : ReadTimeout);
}

void TCustomHTTP::OpenTunnel() {
  THTTPProtocol tunnel(*this, ProtocolVersion);
  FillConnectRequest(tunnel.Request(), Request(), *target_uri_);
  CheckRequestFields(tunnel.Request());
  // No sink: a body the proxy sends with an answer is drained within its bounds.
  tunnel.Response().BodySink = nullptr;
  for (int32_t attempt = 1;; ++attempt) {
    EnsureConnected(tunnel.Response());
    SendConnect(tunnel);
    // Any 2xx opens the tunnel (RFC 9110, 9.3.6): its head is all of it, whatever length it
    // names, and a second CONNECT must never go into an open tunnel.
    if (tunnel.Response().StatusCode() / 100 == 2) {
      StartTlsInTunnel(*this, target_uri_->HostPart, target_uri_->PortPart);
      open_tunnel_ = TunnelTarget();
      return;
    }
    // Raises for every answer it does not accept; an accepted one sends CONNECT again.
    DecideNextStep(tunnel);
    if (attempt >= RedirectMaximum) {
      THTTPResponse& response = tunnel.Response();
      throw EHTTPProtocolException(response.StatusCode(), response.StatusLine, std::string());
    }
  }
}

void TCustomHTTP::SendConnect(THTTPProtocol& tunnel) {
  const auto exchange = [&] {
    TCycleStep step(*this, phConnect, host_ + ":" + std::to_string(port_), TunnelTarget());
    // No cookies for the proxy.
    tunnel.WriteRequestHead(*proxy_params_, std::string(), step.SentHeads());
    if (ReadConnectAnswer(*this, tunnel)) {
      step.ReportHead([&tunnel] { return tunnel.Response().ReceivedHead(); });
    }
    handshake_cut_.reset();
    step.Succeed(tunnel.Response().StatusLine);
  };
  try {
    exchange();
    return;
  } catch (const EConnClosedGracefully&) {
    if (handshake_cut_) RaiseHandshakeCut();
    if (!kept_connection_) throw;
  } catch (const ESocketError& error) {
    if (handshake_cut_ && IsPeerAbort(error.ErrorCode)) RaiseHandshakeCut();
    if (!kept_connection_ || !IsPeerAbort(error.ErrorCode)) throw;
  }
  // The proxy dropped the kept connection before it answered: nothing was opened yet, so the
  // CONNECT goes again, once, on a new connection.
  CloseConnection();
  EnsureConnected(tunnel.Response());
  exchange();
}

THTTPNextStep TCustomHTTP::DecideNextStep(THTTPProtocol& exchange) {
  THTTPRequest& request = exchange.Request();
  THTTPResponse& response = exchange.Response();
  const int32_t code = response.StatusCode();
  const int32_t status_class = code / 100;
  THTTPNextStep result = nsUndecided;

  // Only 3xx other than 304 redirect: a 2xx with a Location (a "201 Created") is a success.
  if (status_class == 3 && code != 304) {
    std::string destination = response.Location;
    THTTPMethod method = request.RequestMethod;
    if (code == 303) method = hmGet;  // "See Other" is fetched, never posted again
    if (HandleRedirects && RedirectsFollowed >= RedirectMaximum) {
      // Ending here without an error would hand the caller an empty body as the result.
      if (IsConnected()) exchange.DrainQuietly();
      throw EHTTPTooManyRedirects(RedirectsFollowed, RedirectMaximum);
    }
    if (HandleRedirects) {
      if (!ConfirmRedirect(destination, method, RedirectsFollowed)) exchange.RaiseProtocolError();
      result = nsFollow;
      request.RequestTarget = destination;
      request.RequestMethod = method;
    } else {
      result = nsDone;
      if (!ConfirmRedirect(destination, method, RedirectsFollowed)) exchange.RaiseProtocolError();
      response.Location = destination;
    }
    if (IsConnected()) exchange.DrainQuietly();
    return result;
  }

  bool drain = false;
  TAuthentication* answered = nullptr;
  if (status_class != 2) {
    result = nsFollow;
    if (code == 401 && IsProxyRefusal(request, response)) {
      exchange.RaiseProtocolError(ProxyRefusalText(request, response), true);
    } else if (code == 401) {
      // The credentials are the origin's of the URL given: another host's 401 is the answer.
      if (request.OmitAuthorization) exchange.RaiseProtocolError();
      if (ServerAuthAttempts >= AuthRetries) {
        NoteAttemptsUsedUp(request, response.WWWAuthenticate(), false);
      }
      if (ServerAuthAttempts >= AuthRetries || !AnswerServerChallenge(request, response)) {
        if (request.CurrentAuth) request.CurrentAuth->Restart();
        exchange.RaiseProtocolError(std::exchange(PendingAuthFailure, std::string()));
      }
      answered = request.CurrentAuth.get();
    } else if (code == 407) {
      if (ProxyAuthAttempts >= AuthRetries) {
        NoteAttemptsUsedUp(request, response.ProxyAuthenticate(), true);
      }
      TPhaseScope auth(*this, phProxyAuth, host_ + ":" + std::to_string(port_));
      if (ProxyAuthAttempts >= AuthRetries || !AnswerProxyChallenge(request, response)) {
        auth.Fail("the proxy's challenge was not answered");
        if (proxy_params_->ProxyAuth) proxy_params_->ProxyAuth->Restart();
        exchange.RaiseProtocolError(std::exchange(PendingAuthFailure, std::string()));
      }
      auth.Succeed(proxy_params_->ProxyAuth ? proxy_params_->ProxyAuth->SchemeName()
                                            : std::string());
      answered = proxy_params_->ProxyAuth.get();
    } else {
      exchange.RaiseProtocolError();
    }
  }
  // Basic may leave the answer to the next call; the other schemes answer the challenge they
  // were given, on this connection, so they always send again within the call, as Basic does
  // with the URL's user info when no program is asked.
  if (answered != nullptr) {
    drain = HTTPOptions.Contains(hoInProcessAuth) ||
            !platform::SameText(answered->SchemeName(), "Basic") ||
            (code == 401 && !OnAuthorization);
  }

  if (IsConnected()) {
    if (drain) {
      exchange.DrainQuietly();
      result = nsRetryAuth;
    } else {
      exchange.ReadBody();
      result = nsDone;
    }
  }
  // The next message of a connection-bound handshake is meaningful only on this connection:
  // when it is gone (now, or before the message reaches it), the handshake is cut off.
  if (answered != nullptr && answered->KeepsConnection() && answered->FreeRetry) {
    const std::string who = code == 407 ? "proxy" : "server";
    handshake_cut_ = std::make_unique<EHTTPProtocolException>(
        code,
        "The " + who + " closed the connection after its " + answered->SchemeName() + " challenge.",
        std::string(), response.StatusLine);
    if (!response.ConnectionReusable()) RaiseHandshakeCut();
  }
  return result;
}

void TCustomHTTP::RaiseHandshakeCut() {
  const EHTTPProtocolException error = *std::exchange(handshake_cut_, nullptr);
  throw error;
}

bool TCustomHTTP::IsProxyRefusal(THTTPRequest& request, const THTTPResponse& response) {
  // Only the proxy answers a CONNECT; a proxy-only product is never the origin.
  if (request.RequestMethod == hmConnect) return true;
  return request.RouteKind == rkProxy && !SentScheme(request, "Proxy-Authorization").empty() &&
         NamesProxyOnlyProduct(response.Server);
}

std::string TCustomHTTP::ProxyRefusalText(THTTPRequest& request, const THTTPResponse& response) {
  TProxyConnectionInfo& proxy = *proxy_params_;
  std::string password;
  int32_t attempts = 0;
  TChallengeSide side{"proxy",
                      proxy.ProxyAuth,
                      proxy.ProxyUsername,
                      password,
                      attempts,
                      proxy.ProxyServer(),
                      SentScheme(request, "Proxy-Authorization")};
  PendingAuthFailure.clear();
  NoteRefusal(side, response.WWWAuthenticate());
  return std::exchange(PendingAuthFailure, std::string());
}

bool TCustomHTTP::ConfirmRedirect(std::string& destination, THTTPMethod& method, int32_t count) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int32_t number = count;  // the handler's change of the count has no effect
    OnRedirect(this, destination, number, handled, method);
  }
  return handled;
}

bool TCustomHTTP::AnswerServerChallenge(THTTPRequest& request, THTTPResponse& response) {
  ++ServerAuthAttempts;
  PendingAuthFailure.clear();
  const THeaderList& challenges = response.WWWAuthenticate();
  TChallengeSide side{"server",
                      request.CurrentAuth,
                      request.Username,
                      request.Password,
                      ServerAuthAttempts,
                      TargetUri().HostPart,
                      SentScheme(request, "Authorization")};
  if (!UsesLegacyBasic(side, challenges)) {
    return AnswerChallenge(side, request, challenges, OnSelectAuthorization, OnAuthorization);
  }
  if (!request.CurrentAuth) {
    const TAuthenticationClass* scheme = SelectScheme(side, challenges);
    if (scheme == nullptr) return false;
    if (OnSelectAuthorization) OnSelectAuthorization(this, scheme, challenges);
    if (scheme == nullptr) return false;
    request.CurrentAuth = scheme->Create();
  }
  TAuthentication& auth = *request.CurrentAuth;
  if (!OnAuthorization) {
    // No program to ask: the URL's user info answers, once.
    if (request.Username.empty() || !side.SentScheme.empty()) return NoteRefusal(side, challenges);
    auth.SetCredentialUser(request.Username);
    auth.SetCredentialPassword(request.Password);
    auth.SetChallenge(challenges);
    return auth.NextAction() == naSendRequest || NoteRefusal(side, challenges);
  }
  auth.SetCredentialUser(request.Username);
  auth.SetCredentialPassword(request.Password);
  auth.SetChallenge(challenges);
  return RunAuthDecision(*this, auth, OnAuthorization, request.Username, request.Password,
                         [&request] { request.BasicAuthentication = true; }) ||
         NoteRefusal(side, challenges);
}

bool TCustomHTTP::AnswerProxyChallenge(THTTPRequest& request, THTTPResponse& response) {
  ++ProxyAuthAttempts;
  PendingAuthFailure.clear();
  TProxyConnectionInfo& proxy = *proxy_params_;
  const THeaderList& challenges = response.ProxyAuthenticate();
  TChallengeSide side{"proxy",
                      proxy.ProxyAuth,
                      proxy.ProxyUsername,
                      proxy.ProxyPassword,
                      ProxyAuthAttempts,
                      proxy.ProxyServer(),
                      SentScheme(request, "Proxy-Authorization")};
  if (!UsesLegacyBasic(side, challenges)) {
    return AnswerChallenge(side, request, challenges, OnSelectProxyAuthorization,
                           OnProxyAuthorization);
  }
  if (!proxy.ProxyAuth) {
    const TAuthenticationClass* scheme = SelectScheme(side, challenges);
    if (scheme == nullptr) return false;
    if (OnSelectProxyAuthorization) OnSelectProxyAuthorization(this, scheme, challenges);
    if (scheme == nullptr) return false;
    proxy.ProxyAuth = scheme->Create();
  }
  const bool answer = static_cast<bool>(OnProxyAuthorization);
  // The reply being answered is a 407: the stored password was refused.
  proxy.ProxyPassword.clear();
  proxy.ProxyAuth->Restart();
  if (!answer) return NoteRefusal(side, challenges);
  TAuthentication& auth = *proxy.ProxyAuth;
  auth.SetCredentialUser(proxy.ProxyUsername);
  auth.SetCredentialPassword(proxy.ProxyPassword);
  auth.SetChallenge(challenges);
  return RunAuthDecision(*this, auth, OnProxyAuthorization, proxy.ProxyUsername,
                         proxy.ProxyPassword, nullptr) ||
         NoteRefusal(side, challenges);
}

std::string TCustomHTTP::SentScheme(THTTPRequest& request, const char* header) {
  const std::string value = request.HeaderLines().LookupValue(header);
  return value.substr(0, value.find(' '));
}

// Basic keeps its own ways: it is answered as before whenever it is what the client sends or
// would pick; every other scheme goes through AnswerChallenge.
bool TCustomHTTP::UsesLegacyBasic(TChallengeSide& side, const THeaderList& challenges) {
  if (side.Auth && !platform::SameText(side.Auth->SchemeName(), "Basic")) return false;
  const auto parsed = ParseChallenges(challenges);
  if (side.Auth && FindChallenge(parsed, "Basic") != nullptr &&
      SelectAuthScheme(parsed, side.User, ForcedAuthScheme) == &TBasicAuthentication::Class()) {
    return true;
  }
  const TAuthenticationClass* scheme = SelectAuthScheme(parsed, side.User, ForcedAuthScheme);
  return scheme == nullptr || scheme == &TBasicAuthentication::Class();
}

const TAuthenticationClass* TCustomHTTP::SelectScheme(TChallengeSide& side,
                                                      const THeaderList& challenges) {
  const auto parsed = ParseChallenges(challenges);
  const TAuthenticationClass* scheme = SelectAuthScheme(parsed, side.User, ForcedAuthScheme);
  if (scheme == nullptr) NoteMissing(side, parsed);
  return scheme;
}

bool TCustomHTTP::NoteRefusal(TChallengeSide& side, const THeaderList& challenges) {
  if (!PendingAuthFailure.empty()) return false;
  const auto parsed = ParseChallenges(challenges);
  // Credentials of a scheme the reply no longer offers were not refused: another is wanted.
  if (!parsed.empty() && FindChallenge(parsed, side.SentScheme) == nullptr) {
    NoteMissing(side, parsed);
  } else if (side.User.empty() && side.Auth && !side.Auth->LoggedOnUser().empty() &&
             platform::SameText(side.SentScheme, side.Auth->SchemeName())) {
    PendingAuthFailure = std::string("The ") + side.Who + " refused the login as the logged-on " +
                         "user " + side.Auth->LoggedOnUser() + " (" + side.SentScheme + ").";
  } else if (platform::SameText(side.SentScheme, "Negotiate") &&
             (side.User.empty() || SingleSignOnUser(TNegotiateAuthentication::Class()).empty())) {
    // Negotiate answered from the Kerberos ticket; through SSPI (Windows) a typed user name
    // answers with its own password, refused as the other schemes' are (below).
    PendingAuthFailure =
        std::string("The ") + side.Who + " refused the Kerberos ticket (Negotiate).";
  } else if (!side.SentScheme.empty() && !side.User.empty()) {
    PendingAuthFailure = std::string("The ") + side.Who + " refused the credentials of user \"" +
                         side.User + "\" (" + side.SentScheme + ").";
  } else {
    // Nothing usable was sent: say what the offers lack.
    NoteMissing(side, parsed);
  }
  return false;
}

void TCustomHTTP::NoteMissing(TChallengeSide& side, const std::vector<TAuthChallenge>& parsed) {
  std::vector<std::string> missing;
  SelectAuthScheme(parsed, side.User, ForcedAuthScheme, &missing);
  std::string offered;
  for (const auto& challenge : parsed) {
    if (offered.find(challenge.Scheme) != std::string::npos) continue;
    if (!offered.empty()) offered += ", ";
    offered += challenge.Scheme;
    if (FindAuthScheme(challenge.Scheme) == nullptr) {
      missing.push_back(challenge.Scheme + ": not supported");
    }
  }
  if (!ForcedAuthScheme.empty() && FindChallenge(parsed, ForcedAuthScheme) == nullptr) {
    missing.insert(missing.begin(), "--auth " + ForcedAuthScheme + " is not offered");
  }
  if (offered.empty() || missing.empty()) return;
  std::string text = std::string("The ") + side.Who + " asks for " + offered + "; ";
  for (size_t i = 0; i < missing.size(); ++i)
    text += (i == 0 ? "" : "; ") + missing[i];
  PendingAuthFailure = text + ".";
}

void TCustomHTTP::NoteAttemptsUsedUp(THTTPRequest& request, const THeaderList& challenges,
                                     bool proxy) {
  std::string user = proxy ? ProxyParams().ProxyUsername : request.Username;
  std::string password;
  std::unique_ptr<TAuthentication>& auth = proxy ? ProxyParams().ProxyAuth : request.CurrentAuth;
  int32_t attempts = 0;
  TChallengeSide side{proxy ? "proxy" : "server",
                      auth,
                      user,
                      password,
                      attempts,
                      std::string(),
                      SentScheme(request, proxy ? "Proxy-Authorization" : "Authorization")};
  PendingAuthFailure.clear();
  // Digest sent, and Digest again with stale=true: the answers were right, the nonces never.
  const auto parsed = ParseChallenges(challenges);
  const TAuthChallenge* digest = FindChallenge(parsed, "Digest");
  if (platform::SameText(side.SentScheme, "Digest") && digest != nullptr &&
      platform::SameText(digest->Param("stale"), "true")) {
    PendingAuthFailure = std::string("The ") + side.Who +
                         " kept declaring the nonce stale (Digest): every answer to a fresh "
                         "nonce was refused as stale.";
    return;
  }
  NoteRefusal(side, THeaderList());
}

bool TCustomHTTP::AnswerChallenge(TChallengeSide& side, THTTPRequest& request,
                                  const THeaderList& challenges,
                                  const TOnSelectAuthorization& select,
                                  const TOnAuthorization& ask) {
  const auto parsed = ParseChallenges(challenges);
  // A handshake under way goes on with the object that began it. Basic has none: a refused
  // Basic (the pre-emptive one included) is a challenge like any other.
  const bool continuing = side.Auth && !side.SentScheme.empty() &&
                          !platform::SameText(side.Auth->SchemeName(), "Basic") &&
                          platform::SameText(side.SentScheme, side.Auth->SchemeName()) &&
                          FindChallenge(parsed, side.Auth->SchemeName()) != nullptr;
  if (!continuing) {
    const TAuthenticationClass* scheme = SelectScheme(side, challenges);
    if (scheme == nullptr) return false;
    if (select) select(this, scheme, challenges);
    if (scheme == nullptr) return false;
    if (!side.Auth || side.Auth->SchemeName() != scheme->SchemeName) {
      side.Auth = scheme->Create();
    } else {
      side.Auth->Restart();
    }
  }
  TAuthentication& auth = *side.Auth;
  PrepareAuthentication(auth, request, side.Host, &side.Auth == &request.CurrentAuth);
  auth.SetCredentialUser(side.User);
  auth.SetCredentialPassword(side.Password);
  auth.SetChallenge(challenges);
  const std::string scheme_name = auth.SchemeName();
  for (int32_t asks = 0;;) {
    TAuthNextAction action;
    try {
      action = auth.NextAction();
    } catch (const EException& error) {
      // Kerberos (or libcrypto) missing: say so, with the scheme.
      PendingAuthFailure =
          std::string("The ") + side.Who + " asks for " + scheme_name + "; " + error.Message();
      return false;
    }
    switch (action) {
      case naSendRequest:
        if (auth.FreeRetry) --side.Attempts;
        return true;
      case naGiveUp:
        if (!auth.ChallengeFault.empty()) {
          PendingAuthFailure = std::string("The ") + side.Who + "'s " + scheme_name +
                               " challenge is malformed: " + auth.ChallengeFault + ".";
          return false;
        }
        if (!platform::SameText(side.SentScheme, scheme_name)) {
          // Given up before anything was sent: the challenge itself cannot be answered.
          PendingAuthFailure = std::string("The ") + side.Who + " asks for " + scheme_name +
                               "; its challenge cannot be answered.";
          return false;
        }
        return NoteRefusal(side, challenges);
      case naAskProgram: {
        if (!ask || asks++ >= kMaxCredentialAsks) {
          NoteMissing(side, parsed);
          return false;
        }
        bool handled = false;
        ask(this, &auth, handled);
        if (!handled) return false;
        side.User = auth.CredentialUser();
        side.Password = auth.CredentialPassword();
        break;
      }
    }
  }
}

// ---- cookies ----

void TCustomHTTP::StoreReplyCookies(THTTPRequest&, THTTPResponse& response) {
  if (cookie_manager_ == nullptr && AllowCookies) {
    SetCookieManager(new TCookieManager(this));  // owned as a component of the client
    cookie_manager_owned_ = true;
  }
  if (cookie_manager_ == nullptr) return;
  // Most replies set no cookie: one pass over the lines tells.
  constexpr std::array<std::string_view, 2> kNames = {"Set-cookie", "Set-cookie2"};
  std::array<int32_t, 2> found{};
  const THeaderList& lines = response.HeaderLines();
  lines.FindNames(kNames, found);
  if (found[0] < 0 && found[1] < 0) return;
  platform::TStringList cookies;
  platform::TStringList cookies2;
  lines.CollectValues(kNames[0], &cookies);
  lines.CollectValues(kNames[1], &cookies2);
  const TURI& target = *target_uri_;
  // A reply that sets more cookies than the bound only churns the store: the rest is ignored.
  int32_t budget = cookie_manager_->MaxCookiesPerReply;
  for (int32_t i = 0; i < cookies.Count() && budget > 0; ++i, --budget) {
    cookie_manager_->StoreCookie(cookies[i], target.HostPart, target.PathPart);
  }
  for (int32_t i = 0; i < cookies2.Count() && budget > 0; ++i, --budget) {
    cookie_manager_->StoreCookie2(cookies2[i], target.HostPart, target.PathPart);
  }
}

std::string TCustomHTTP::CookieHeaderFor(const TURI& target, const THTTPRequest& request) {
  if (cookie_manager_ == nullptr) return std::string();
  const bool secure = request.RouteKind == rkDirectTls || request.RouteKind == rkProxyTunnel;
  return cookie_manager_->BuildCookieHeader(target, secure);
}

}  // namespace proxytest
