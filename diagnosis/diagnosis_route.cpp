#include "diagnosis/diagnosis_route.h"

#include <chrono>
#include <memory>

#include "http/http_client.h"
#include "http/http_protocol.h"
#include "platform/text.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Raised from the watcher once the proxy has opened the tunnel and nothing more is wanted.
class EStoppedAtTunnel : public EException {
 public:
  EStoppedAtTunnel() : EException("stopped once the tunnel was open") {}
};

// A proxy scheme that keeps the credentials it was made with. After a 407 the client clears
// the stored password (the one it had was refused) before it answers the challenge; the
// diagnosis tests exactly the password it was given, every step, so it ignores that.
class TKeptCredentials : public TAuthentication {
 public:
  TKeptCredentials(const TAuthenticationClass& scheme, const std::string& user,
                   const std::string& password)
      : inner_(scheme.Create()) {
    inner_->SetCredentialUser(user);
    inner_->SetCredentialPassword(password);
    TAuthentication::SetCredentialUser(user);
    TAuthentication::SetCredentialPassword(password);
  }

  int32_t StepCount() const override { return inner_->StepCount(); }
  void Restart() override {
    inner_->Restart();
    StepIndex = inner_->StepIndex;
  }
  std::string CredentialValue() override {
    PassRequest();
    std::string value = inner_->CredentialValue();
    StepIndex = inner_->StepIndex;
    return value;
  }
  bool KeepsConnection() const override { return inner_->KeepsConnection(); }
  std::string SchemeName() const override { return inner_->SchemeName(); }
  void SetCredentialUser(std::string_view) override {}
  void SetCredentialPassword(std::string_view) override {}

 protected:
  TAuthNextAction DecideNext() override {
    PassRequest();
    if (ChallengeLines() != nullptr) inner_->SetChallenge(*ChallengeLines());
    const TAuthNextAction next = inner_->NextAction();
    StepIndex = inner_->StepIndex;
    FreeRetry = inner_->FreeRetry;
    return next;
  }

 private:
  void PassRequest() {
    inner_->RequestMethod = RequestMethod;
    inner_->RequestUri = RequestUri;
    inner_->RequestHost = RequestHost;
    inner_->RequestBody = RequestBody;
  }

  std::unique_ptr<TAuthentication> inner_;
};

// The scheme word of a credentials header of a sent head; never its value.
std::string SchemeOf(const THTTPHead& head, std::string_view name) {
  for (const std::string& line : head.Lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !platform::SameText(platform::Trim(line.substr(0, colon)), name))
      continue;
    const std::string value = platform::Trim(line.substr(colon + 1));
    return value.substr(0, value.find(' '));
  }
  return std::string();
}

double StepMs(TPhaseReport::Clock::time_point from, TPhaseReport::Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Listens to the click's client's step reports: each request head sent and the first final
// head of its reply, the TCP connect, each exchange's time to its first byte, the origin's TLS
// handshake; stops the click once the proxy has opened the tunnel when asked to.
class TRouteSteps {
 public:
  TRouteSteps(THTTP& client, TRouteOutcome& outcome, bool through_proxy, bool stop_at_tunnel)
      : outcome_(outcome),
        through_proxy_(through_proxy),
        stop_at_tunnel_(stop_at_tunnel),
        steps_(
            client.OnPhase.Add([this](TComponent*, const TPhaseReport& report) { Note(report); })) {
  }
  TRouteSteps(const TRouteSteps&) = delete;
  TRouteSteps& operator=(const TRouteSteps&) = delete;

 private:
  void Note(const TPhaseReport& report) {
    if (report.Outcome == poFact) {
      if (report.Head) Head(*report.Head);
      return;
    }
    if (report.Outcome == poStarted) {
      if (report.Phase == phRequestWrite) request_start_ = report.Started;
      return;
    }
    const bool ok = report.Outcome == poSucceeded;
    TRouteExchange* last = outcome_.Exchanges.empty() ? nullptr : &outcome_.Exchanges.back();
    switch (report.Phase) {
      case phTcpConnect:
        outcome_.Connected = outcome_.Connected || ok;
        break;
      case phConnect:
        // The status line as the stack took it: a proxy's bare empty line is its yes as well.
        tunnel_open_ = ok && ParseStatusLine(report.Detail).Code / 100 == 2;
        if (ok && last != nullptr && last->IsConnect())
          last->FirstByteMs = StepMs(report.Started, report.Ended);
        // The proxy's yes is all that was wanted; its step has ended, so the click stops here.
        if (tunnel_open_ && stop_at_tunnel_) throw EStoppedAtTunnel();
        break;
      case phTlsHandshake:
        // Through a proxy only the handshake inside the tunnel is the origin's; one before it
        // is with a proxy reached over TLS.
        if (tunnel_open_ || !through_proxy_) outcome_.TlsMs = StepMs(report.Started, report.Ended);
        break;
      case phFirstByte:
        if (ok && last != nullptr && !last->IsConnect())
          last->FirstByteMs = StepMs(request_start_, report.Ended);
        break;
      default:
        break;
    }
  }

  // A request's head starts an exchange; of its reply, interim heads are passed over.
  void Head(const THTTPHead& head) {
    if (head.Direction == hdSent) {
      TRouteExchange exchange;
      exchange.RequestLine = head.StartLine;
      exchange.ProxyScheme = SchemeOf(head, "Proxy-Authorization");
      outcome_.Exchanges.push_back(std::move(exchange));
      reply_read_ = false;
      return;
    }
    const int32_t code = head.Status.Code;
    if (outcome_.Exchanges.empty() || reply_read_ || (code >= 100 && code < 200)) return;
    TRouteExchange& exchange = outcome_.Exchanges.back();
    exchange.StatusLine = head.StartLine;
    exchange.Status = head.Status.Code;
    exchange.Reason = head.Status.Reason;
    exchange.HeadLines = head.Lines;
    reply_read_ = true;
  }

  TRouteOutcome& outcome_;
  const bool through_proxy_;
  const bool stop_at_tunnel_;
  bool tunnel_open_ = false;
  bool reply_read_ = false;  // the last exchange has its final head
  TPhaseReport::Clock::time_point request_start_ = TPhaseReport::Clock::now();
  TPhaseSubscription steps_;
};

}  // namespace

std::string TRouteExchange::Header(std::string_view name) const {
  for (const std::string& line : HeadLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (platform::SameText(platform::Trim(line.substr(0, colon)), name)) {
      return platform::Trim(line.substr(colon + 1));
    }
  }
  return std::string();
}

const TRouteExchange* TRouteOutcome::LastConnect() const {
  for (auto it = Exchanges.rbegin(); it != Exchanges.rend(); ++it)
    if (it->IsConnect()) return &*it;
  return nullptr;
}

const TRouteExchange* TRouteOutcome::LastRequest() const {
  for (auto it = Exchanges.rbegin(); it != Exchanges.rend(); ++it)
    if (!it->IsConnect()) return &*it;
  return nullptr;
}

std::string TRouteExchange::StatusText() const {
  if (Status < 0) return StatusLine;
  return std::to_string(Status) + (Reason.empty() ? "" : " " + Reason);
}

TRouteOutcome RunWatchedClick(const TSettings& settings, const TRouteOptions& options) {
  TRouteOutcome outcome;
  const Clock::time_point start = Clock::now();
  TSettings click_settings = settings;
  click_settings.ReadTimeout = options.TimeoutMs;
  click_settings.ConnectTimeout =
      options.ConnectTimeoutMs > 0 ? options.ConnectTimeoutMs : options.TimeoutMs;
  if (!options.Deadline.Unlimited()) click_settings.TotalTimeout = options.Deadline.LimitMs();
  const TProxyTestFields& fields = options.Fields;

  TProxyTest test(click_settings);
  // Verified as the click verifies, which is the request's own set-up.
  TSSLOptions* tls = test.SSLIOHandlerSocket1->SSLOptions();
  tls->RootCertFile = options.CaFile;
  tls->AcceptRefusedCertificate = true;
  if (!options.ProxyCaFile.empty())
    test.SSLIOHandlerSocket1->ProxyTlsOptions.RootCertFile = options.ProxyCaFile;
  test.SSLIOHandlerSocket1->OnPeerReport =
      [&outcome](TSSLIOHandlerSocket*, const TTlsPeerReport& report) { outcome.Tls = report; };
  if (options.Scheme != nullptr && !fields.ProxyServer.empty()) {
    // Stored before the click on the proxy the click will name, so the click keeps it.
    TProxyConnectionInfo& proxy = test.Conexao->ProxyParams();
    proxy.SetProxyServer(fields.ProxyServer);
    proxy.SetProxyPort(platform::StrToIntDef(fields.ProxyPort, 0));
    proxy.ProxyAuth =
        std::make_unique<TKeptCredentials>(*options.Scheme, fields.ProxyUser, fields.ProxyPassword);
    // That scheme alone: a refused Basic is otherwise a challenge to choose among the offers.
    test.Conexao->ForcedAuthScheme = options.Scheme->SchemeName;
  }
  const bool through_proxy = !fields.ProxyServer.empty();
  TRouteSteps steps(*test.Conexao, outcome, through_proxy, options.StopAtTunnel && through_proxy);
  TFailedStepWatch failed_step(*test.Conexao);
  // Within the run's own limit: the deadline the click starts is put back to the run's.
  const TCustomHTTP::TCallTimeScope click_time(*test.Conexao);
  if (!options.Deadline.Unlimited()) test.Conexao->CallDeadline = options.Deadline;
  try {
    outcome.Body = test.Button1Click(fields);
  } catch (const EStoppedAtTunnel&) {
    outcome.StoppedAtTunnel = true;
  } catch (const EHTTPProtocolException& error) {
    outcome.Body = error.ReplyBody;
    outcome.Failure = std::current_exception();
  } catch (...) {
    outcome.Failure = std::current_exception();
  }
  if (outcome.Failure) outcome.FailedStep = failed_step.Failed();
  test.Conexao->CloseConnection();
  outcome.Milliseconds = MillisecondsSince(start);
  return outcome;
}

}  // namespace proxytest
