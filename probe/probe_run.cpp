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
#include "platform/stream.h"
#include "platform/text.h"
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

TProxyTestFields FieldsOf(const TProbeModule& module, const std::string& target) {
  TProxyTestFields fields;
  fields.Url = target;
  if (!module.BasicAuthUser.empty()) {
    // The client answers an origin's 401 with the URL's user info.
    const size_t host = target.find("//") + 2;
    fields.Url = target.substr(0, host) + module.BasicAuthUser + ":" + module.BasicAuthPassword +
                 "@" + target.substr(host);
  }
  fields.ProxyUser = module.ProxyUser;
  fields.ProxyPassword = module.ProxyPassword;
  fields.ItemIndex = module.Method == "POST" ? 1 : 0;
  if (module.ProxyUrl == "auto") {
    fields.ProxyServer = "auto";
  } else if (module.ProxyUrl.empty()) {
    fields.ProxyPort = "0";
  } else {
    std::string proxy = module.ProxyUrl;
    while (!proxy.empty() && proxy.back() == '/')
      proxy.pop_back();
    const TProxyFieldParts parts = SplitProxyField(proxy);
    fields.ProxyServer = parts.Host;
    fields.ProxyOverTls = parts.OverTls;
    fields.ProxyPort = parts.Port.value_or(parts.OverTls ? "443" : "80");
  }
  return fields;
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

void Click(TProxyTest& test, const TProxyTestFields& fields, const TProbeModule& module,
           TCountingSink& body) {
  if (!IsAutoProxy(fields.ProxyServer)) {
    test.Button1ClickToStream(fields, &body);
    return;
  }
  TProxyDiscoveryOptions options;
  options.PacLocation = test.Settings().PacUrl;
  options.CaFile = module.CaFile;
  options.PacRunLimitMs = PacRunLimit(test.Conexao->ConnectTimeout);
  const TProxyDiscovery discovery = DiscoverProxy(fields.Url, options);
  // The tries' report holds proxy names only; the probe shows none of it.
  std::ostringstream report;
  ClickThroughDiscovered(
      test, fields, discovery, nullptr, report,
      [&](const TProxyTestFields& tried) { test.Button1ClickToStream(tried, &body); });
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

TProbeResult RunProbe(const TSettings& settings, const TProbeModule& module,
                      const std::string& target, int32_t deadline_ms) {
  const Clock::time_point start = Clock::now();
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
      result.PhaseSeconds[BlackboxPhaseOf(r.Phase)] +=
          std::chrono::duration<double>(r.Ended - r.Started).count();
    });
    try {
      TCountingSink body;
      Click(test, FieldsOf(module, target), module, body);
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
    result.FailureClass = ClassifyFailure(failure, step);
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

std::string ProbeMetricsText(const TProbeResult& result) {
  std::ostringstream out;
  out << "# HELP probe_success Whether the probe succeeded\n"
      << "# TYPE probe_success gauge\n"
      << "probe_success " << (result.Success ? 1 : 0) << "\n"
      << "# HELP probe_duration_seconds How long the probe took\n"
      << "# TYPE probe_duration_seconds gauge\n"
      << "probe_duration_seconds " << Seconds(result.DurationSeconds) << "\n"
      << "# HELP probe_http_status_code Response HTTP status code\n"
      << "# TYPE probe_http_status_code gauge\n"
      << "probe_http_status_code " << result.StatusCode << "\n"
      << "# HELP probe_http_duration_seconds Duration of http request by phase\n"
      << "# TYPE probe_http_duration_seconds gauge\n";
  for (const char* phase : {"resolve", "connect", "tls", "processing", "transfer"}) {
    const auto found = result.PhaseSeconds.find(phase);
    out << "probe_http_duration_seconds{phase=\"" << phase << "\"} "
        << Seconds(found == result.PhaseSeconds.end() ? 0 : found->second) << "\n";
  }
  out << "# HELP probe_http_uncompressed_body_length Length of uncompressed response body\n"
      << "# TYPE probe_http_uncompressed_body_length gauge\n"
      << "probe_http_uncompressed_body_length " << result.BodyLength << "\n"
      << "# HELP probe_http_content_length Length of http content response\n"
      << "# TYPE probe_http_content_length gauge\n"
      << "probe_http_content_length " << result.ContentLength << "\n";
  if (result.IpProtocol != 0) {
    out << "# HELP probe_ip_protocol Specifies whether probe ip protocol is IP4 or IP6\n"
        << "# TYPE probe_ip_protocol gauge\n"
        << "probe_ip_protocol " << result.IpProtocol << "\n";
  }
  if (!result.HttpVersion.empty()) {
    out << "# HELP probe_http_version Returned version of HTTP\n"
        << "# TYPE probe_http_version gauge\n"
        << "probe_http_version " << result.HttpVersion << "\n";
  }
  if (!result.TlsVersion.empty()) {
    out << "# HELP probe_tls_version_info Returned TLS version\n"
        << "# TYPE probe_tls_version_info gauge\n"
        << "probe_tls_version_info{version=\"" << result.TlsVersion << "\"} 1\n";
  }
  if (result.EarliestCertExpiry > 0) {
    char expiry[32];
    std::snprintf(expiry, sizeof expiry, "%.0f", result.EarliestCertExpiry);
    out << "# HELP probe_ssl_earliest_cert_expiry Returns last SSL chain expiry in unixtime\n"
        << "# TYPE probe_ssl_earliest_cert_expiry gauge\n"
        << "probe_ssl_earliest_cert_expiry " << expiry << "\n";
  }
  if (!result.ProxyAuthScheme.empty()) {
    out << "# HELP proxytest_proxy_auth_scheme The scheme the proxy's credentials went with\n"
        << "# TYPE proxytest_proxy_auth_scheme gauge\n"
        << "proxytest_proxy_auth_scheme{scheme=\"" << result.ProxyAuthScheme << "\"} 1\n";
  }
  out << "# HELP proxytest_tls_inspection Whether the origin's chain was trusted only through "
         "ca_file behind a proxy (an inspecting proxy, likely)\n"
      << "# TYPE proxytest_tls_inspection gauge\n"
      << "proxytest_tls_inspection " << (result.TlsInspection ? 1 : 0) << "\n"
      << "# HELP proxytest_hop_success Whether each hop of the way did what it had to\n"
      << "# TYPE proxytest_hop_success gauge\n";
  for (const char* hop :
       {"resolve", "connect", "socks", "proxy_auth", "connect_tunnel", "tls", "reply"}) {
    const auto found = result.Hops.find(hop);
    if (found == result.Hops.end()) continue;
    out << "proxytest_hop_success{hop=\"" << hop << "\"} " << (found->second ? 1 : 0) << "\n";
  }
  out << "# HELP proxytest_failure_class The failure class, as proxytest-cli's exit status\n"
      << "# TYPE proxytest_failure_class gauge\n"
      << "proxytest_failure_class{class=\"" << ExitStatusOf(result.FailureClass) << "\"} 1\n";
  return out.str();
}

}  // namespace proxytest
