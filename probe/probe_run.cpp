#include "probe/probe_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/auto_proxy.h"
#include "app/failed_step.h"
#include "app/proxy_click.h"
#include "component/phase.h"
#include "discovery/pac_script.h"
#include "discovery/proxy_discovery.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "http/http_errors.h"
#include "platform/deadline.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "probe/probe_diagnosis.h"
#include "probe/probe_discovery.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "tls/certificate_info.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

using Clock = std::chrono::steady_clock;

const char* HopOf(TPhase phase) {
  switch (phase) {
    case phResolve:
      return "resolve";
    case phTcpConnect:
      return "connect";
    case phSocksHandshake:
      return "socks";
    case phProxyAuth:
      return "proxy_auth";
    case phConnect:
      return "connect_tunnel";
    case phTlsHandshake:
      return "tls";
    case phRequestWrite:
    case phFirstByte:
    case phBody:
      break;
  }
  return "reply";
}

const char* BlackboxPhaseOf(TPhase phase) {
  switch (phase) {
    case phResolve:
      return "resolve";
    case phTcpConnect:
    case phSocksHandshake:
    case phProxyAuth:
    case phConnect:
      return "connect";
    case phTlsHandshake:
      return "tls";
    case phRequestWrite:
    case phFirstByte:
      return "processing";
    case phBody:
      break;
  }
  return "transfer";
}

// Narrows a limit of the settings (0: none) to the deadline.
int32_t Within(int32_t limit, int32_t deadline_ms) {
  return limit <= 0 ? deadline_ms : std::min(limit, deadline_ms);
}

// The header's value when line is "Name: value" (name without regard to case), else none.
std::optional<std::string> HeaderValue(const std::string& line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !platform::SameText(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return platform::Trim(line.substr(name.size() + 1));
}

// What the heads and handshakes tell beyond each step's outcome. Of a sent head only the
// scheme of its Proxy-Authorization is kept, never what follows it.
void NoteFacts(const TPhaseReport& report, TProbeResult& result) {
  if (report.Phase == phTlsHandshake && report.Outcome == poSucceeded &&
      platform::StartsText("TLSv", report.TlsProtocol)) {
    result.TlsVersion = "TLS " + report.TlsProtocol.substr(4);
  }
  if (report.Phase == phTcpConnect && report.Outcome == poSucceeded) {
    // "[::1]:3128" or "127.0.0.1:3128": the first hop's address family.
    result.IpProtocol = platform::StartsText("[", report.Peer) ? 6 : 4;
  }
  if (report.Outcome != poFact || !report.Head) return;
  const THTTPHead& head = *report.Head;
  if (head.Direction == hdSent) {
    for (const std::string& line : head.Lines) {
      if (const auto value = HeaderValue(line, "Proxy-Authorization")) {
        result.ProxyAuthScheme = value->substr(0, value->find(' '));
      }
    }
  } else if (report.Phase == phBody && head.Status.Code > 0) {
    const std::string version = platform::StartsText("HTTP/", head.Status.Version)
                                    ? head.Status.Version.substr(5)
                                    : std::string();
    // Written as a number: anything else is left out.
    const bool numeric = !version.empty() && version.front() != '.' && version.back() != '.' &&
                         version.find_first_not_of("0123456789.") == std::string::npos;
    result.HttpVersion = numeric ? version : std::string();
    result.ContentLength = -1;
    for (const std::string& line : head.Lines) {
      const auto value = HeaderValue(line, "Content-Length");
      if (value && !value->empty() && value->size() < 19 &&
          value->find_first_not_of("0123456789") == std::string::npos) {
        result.ContentLength = std::stoll(*value);
      }
    }
  }
}

// "2030-01-01 00:00:00 UTC" as seconds since 1970; 0 when it reads otherwise.
double EpochSeconds(const std::string& text) {
  std::tm parts{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
    return 0;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts));
}

double EarliestExpiry(const TCertificateChain& chain) {
  double earliest = 0;
  for (const TCertificateInfo& certificate : chain) {
    const double expiry = EpochSeconds(certificate.NotAfter);
    if (expiry > 0 && (earliest == 0 || expiry < earliest)) earliest = expiry;
  }
  return earliest;
}

void ConfigureSocks(TSocksInfo& socks, const TProbeModule& module) {
  const size_t host = module.SocksUrl.find("://") + 3;
  const size_t colon = module.SocksUrl.rfind(':');
  socks.Version = svSocks5;
  socks.ResolveLocally = platform::StartsText("socks5://", module.SocksUrl);
  socks.Host = module.SocksUrl.substr(host, colon - host);
  socks.Port = platform::StrToInt(module.SocksUrl.substr(colon + 1));
  if (!module.SocksUser.empty()) {
    socks.Authentication = saUsernamePassword;
    socks.Username = module.SocksUser;
    socks.Password = module.SocksPassword;
  }
}

bool StatusValid(const TProbeModule& module, int code) {
  if (module.ValidStatusCodes.empty()) return code / 100 == 2;
  return std::find(module.ValidStatusCodes.begin(), module.ValidStatusCodes.end(), code) !=
         module.ValidStatusCodes.end();
}

// An error reply the module lists as valid is a success all the same.
bool ListedErrorReply(const TProbeModule& module, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& error) {
    return !module.ValidStatusCodes.empty() && StatusValid(module, error.ReplyStatus);
  } catch (...) {
    return false;
  }
}

// The reply body, counted and let go as it arrives: a probe holds none of it, however large.
class TCountingSink : public platform::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    if (count <= 0) return 0;
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t, platform::TSeekOrigin) override { return written_; }
  int64_t Size() override { return written_; }
  void SetSize(int64_t) override {}
  int64_t Written() const { return written_; }

 private:
  int64_t written_ = 0;
};

// The proxy of proxy_url auto, found within the probe's deadline; the click's call then has
// the time left. A discovery that fails is the proxy_source hop's failure.
TProxyDiscovery Discover(TProxyTest& test, const TProbeModule& module, const std::string& target,
                         const platform::TDeadline& deadline, TProbeResult& result) {
  const Clock::time_point start = Clock::now();
  const auto took = [&] {
    result.HopSeconds["proxy_source"] = std::chrono::duration<double>(Clock::now() - start).count();
  };
  try {
    TProbeDiscovery found = DiscoverForProbe(test.Settings(), module, target, deadline);
    took();
    result.Hops["proxy_source"] = true;
    result.ProxySource = std::move(found.Source);
    test.Conexao->TotalTimeout = std::max<int32_t>(1, deadline.LeftMs());
    return std::move(found.Discovery);
  } catch (...) {
    took();
    result.Hops["proxy_source"] = false;
    throw;
  }
}

void Click(TProxyTest& test, const TProxyTestFields& fields, const TProbeModule& module,
           const platform::TDeadline& deadline, TCountingSink& body, TProbeResult& result) {
  if (!IsAutoProxy(fields.ProxyServer)) {
    test.Button1ClickToStream(fields, &body);
    return;
  }
  const TProxyDiscovery discovery = Discover(test, module, fields.Url, deadline, result);
  // The tries' report holds proxy names only; the probe shows none of it.
  std::ostringstream report;
  ClickThroughDiscovered(
      test, fields, discovery, nullptr, report,
      [&](const TProxyTestFields& tried) { test.Button1ClickToStream(tried, &body); });
}

// A discovery the deadline cut off ran out of time; any other failure is classed as the
// click's.
TFailureClass ClassOf(std::exception_ptr failure, const std::optional<TFailedStep>& step) {
  try {
    std::rethrow_exception(failure);
  } catch (const EPacScriptError& error) {
    if (error.Fault == pfTimeout) return fcTimeout;
  } catch (...) {
  }
  return ClassifyFailure(failure, step);
}

}  // namespace

TProbeResult RunProbe(const TSettings& settings, const TProbeModule& module,
                      const std::string& target, int32_t deadline_ms) {
  if (module.Diagnose) return RunDiagnosisProbe(settings, module, target, deadline_ms);
  const Clock::time_point start = Clock::now();
  const platform::TDeadline deadline(deadline_ms);
  TSettings limited = settings;
  limited.TotalTimeout = deadline_ms;
  limited.ConnectTimeout = Within(settings.ConnectTimeout, deadline_ms);
  limited.ReadTimeout = Within(settings.ReadTimeout, deadline_ms);
  if (!module.CaFile.empty()) limited.CaFile = module.CaFile;

  TProbeResult result;
  std::exception_ptr failure;
  std::optional<TFailedStep> step;
  try {
    TProxyTest test(limited);
    test.Conexao->ForcedAuthScheme = ForcedSchemeOf(module);
    test.SSLIOHandlerSocket1->SSLOptions()->AcceptRefusedCertificate = module.InsecureSkipVerify;
    // Declared after the test so it goes first; the client drops its link on the removal notice.
    auto plain = std::make_unique<TIOHandlerSocket>();
    if (!module.SocksUrl.empty()) {
      ConfigureSocks(*plain->SocksInfo(), module);
      ConfigureSocks(*test.SSLIOHandlerSocket1->SocksInfo(), module);
      test.PlainIOHandler = plain.get();
    }
    TFailedStepWatch steps(*test.Conexao);
    TPhaseSubscription hops = test.Conexao->OnPhase.Add([&](TComponent*, const TPhaseReport& r) {
      NoteFacts(r, result);
      if (r.Outcome != poSucceeded && r.Outcome != poFailed) return;
      const std::string hop = HopOf(r.Phase);
      const bool ok = r.Outcome == poSucceeded;
      const auto [at, added] = result.Hops.emplace(hop, ok);
      if (!added) at->second = at->second && ok;
      const double seconds = std::chrono::duration<double>(r.Ended - r.Started).count();
      result.PhaseSeconds[BlackboxPhaseOf(r.Phase)] += seconds;
      result.HopSeconds[hop] += seconds;
    });
    try {
      TCountingSink body;
      Click(test, FieldsOf(module, target), module, deadline, body, result);
      result.BodyLength = body.Written();
    } catch (...) {
      failure = std::current_exception();
      step = IsLocalResourceFailure(failure) ? std::nullopt : steps.Failed();
    }
    const int32_t code = test.Conexao->Response().StatusCode();
    result.StatusCode = code > 0 ? code : 0;
    if (platform::StartsText("https://", target)) {
      result.EarliestCertExpiry = EarliestExpiry(test.SSLIOHandlerSocket1->PeerReport().Chain);
    }
    result.TlsInspection = !failure && !test.TlsNote().empty();
  } catch (...) {
    // The click could not even be set up.
    failure = std::current_exception();
  }

  if (failure && !ListedErrorReply(module, failure)) {
    result.FailureClass = ClassOf(failure, step);
    if (step) result.Hops[HopOf(step->Phase)] = false;
    if (result.FailureClass == fcProxyAuthRefused) result.Hops["proxy_auth"] = false;
  } else if (!StatusValid(module, result.StatusCode)) {
    result.FailureClass = fcErrorStatus;
  }
  if (result.StatusCode > 0) {
    result.Hops["reply"] = result.FailureClass == fcNone;
    // Basic goes with the first request when the user is known: no challenge, no step of its
    // own, yet the proxy took the credentials when anything but its 407 came back.
    if (!module.ProxyUser.empty() && !module.ProxyUrl.empty() && result.StatusCode != 407) {
      result.Hops.emplace("proxy_auth", true);
    }
  }
  result.Success = result.FailureClass == fcNone;
  result.DurationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace proxytest
