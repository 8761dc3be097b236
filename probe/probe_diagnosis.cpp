#include "probe/probe_diagnosis.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "app/auto_proxy.h"
#include "app/error_report.h"
#include "diagnosis/diagnosis_run.h"
#include "discovery/pac_script.h"
#include "discovery/proxy_failover.h"
#include "platform/deadline.h"
#include "platform/text.h"
#include "probe/probe_discovery.h"

namespace proxytest {

namespace {

using Clock = std::chrono::steady_clock;

// The hop each check stands for, in the click's names where the two meet; none for the
// comparison without the proxy, which is no hop of the way.
const char* HopOf(TDiagnosisStep step) {
  switch (step) {
    case dsProxySource:
      return "proxy_source";
    case dsResolve:
      return "resolve";
    case dsTcpConnect:
      return "connect";
    case dsSpeaksHttp:
      return "speaks_http";
    case dsAuthentication:
      return "proxy_auth";
    case dsConnect:
      return "connect_tunnel";
    case dsTlsHandshake:
      return "tls";
    case dsServiceReply:
      return "reply";
    case dsDirectRoute:
      break;
  }
  return nullptr;
}

// The blackbox exporter's phase a check measures, where one does.
const char* PhaseOf(TDiagnosisStep step) {
  switch (step) {
    case dsResolve:
      return "resolve";
    case dsTcpConnect:
      return "connect";
    case dsTlsHandshake:
      return "tls";
    case dsServiceReply:
      return "processing";
    case dsProxySource:
    case dsSpeaksHttp:
    case dsAuthentication:
    case dsConnect:
    case dsDirectRoute:
      break;
  }
  return nullptr;
}

std::optional<std::string> FactOf(const TCheckResult& check, const std::string& name) {
  for (const auto& [fact, value] : check.Facts)
    if (fact == name) return value;
  return std::nullopt;
}

// The status line's code and version ("HTTP/1.1 200 OK"): 0 and "" when it reads otherwise.
void NoteStatusLine(const std::string& line, TProbeResult& result) {
  const size_t space = line.find(' ');
  if (!platform::StartsText("HTTP/", line) || space == std::string::npos) return;
  const std::string version = line.substr(5, space - 5);
  if (!version.empty() && version.find_first_not_of("0123456789.") == std::string::npos &&
      version.front() != '.' && version.back() != '.') {
    result.HttpVersion = version;
  }
  const std::optional<int32_t> code = platform::TryStrToInt(line.substr(space + 1, 3));
  if (code && *code >= 100 && *code <= 999) result.StatusCode = *code;
}

void NoteCheck(const TCheckResult& check, TProbeResult& result) {
  if (check.Step == dsServiceReply) {
    if (const auto line = FactOf(check, "reply")) NoteStatusLine(*line, result);
  } else if (check.Step == dsTlsHandshake) {
    const auto protocol = FactOf(check, "protocol");
    if (check.Outcome == coOk && protocol && platform::StartsText("TLSv", *protocol)) {
      result.TlsVersion = "TLS " + protocol->substr(4);
    }
    result.TlsInspection = FactOf(check, "inspection").has_value();
  } else if (check.Step == dsAuthentication && check.Outcome == coOk) {
    // Each scheme tried is a fact of its name; the first one whose credentials passed.
    for (const auto& [scheme, value] : check.Facts) {
      if (result.ProxyAuthScheme.empty() && value.find(" accepted") != std::string::npos) {
        result.ProxyAuthScheme = scheme;
      }
    }
  }
}

bool Listed(const TProbeModule& module, int code) {
  return std::find(module.ValidStatusCodes.begin(), module.ValidStatusCodes.end(), code) !=
         module.ValidStatusCodes.end();
}

int32_t Within(int32_t limit, int32_t deadline_ms) {
  return limit <= 0 ? deadline_ms : std::min(limit, deadline_ms);
}

}  // namespace

void NoteDiagnosis(const TDiagnosis& diagnosis, const TProbeModule& module, TProbeResult& result) {
  for (const TCheckResult& check : diagnosis.Checks) {
    const char* hop = HopOf(check.Step);
    if (hop == nullptr || check.Outcome == coSkipped) continue;
    result.Hops[hop] = check.Outcome == coOk;
    result.HopSeconds[hop] = check.Milliseconds / 1000;
    if (const char* phase = PhaseOf(check.Step))
      result.PhaseSeconds[phase] = check.Milliseconds / 1000;
    NoteCheck(check, result);
  }
  result.FailureClass = DiagnosisFailureClass(diagnosis);
  const TCheckResult* failure = diagnosis.FirstFailure();
  // The diagnosis judges a reply by 2xx; a module's valid_status_codes have the last word.
  if (failure != nullptr && failure->Step == dsServiceReply && !failure->ClickFailure &&
      Listed(module, result.StatusCode)) {
    result.FailureClass = fcNone;
    result.Hops["reply"] = true;
  } else if (failure == nullptr && !module.ValidStatusCodes.empty() &&
             !Listed(module, result.StatusCode)) {
    result.FailureClass = fcErrorStatus;
    result.Hops["reply"] = false;
  }
  result.Success = result.FailureClass == fcNone;
}

TProbeResult RunDiagnosisProbe(const TSettings& settings, const TProbeModule& module,
                               const std::string& target, int32_t deadline_ms) {
  const Clock::time_point start = Clock::now();
  const platform::TDeadline deadline(deadline_ms);
  TSettings limited = settings;
  limited.ConnectTimeout = Within(settings.ConnectTimeout, deadline_ms);
  limited.ReadTimeout = Within(settings.ReadTimeout, deadline_ms);
  if (!module.CaFile.empty()) limited.CaFile = module.CaFile;

  TProbeResult result;
  TDiagnosisRequest request;
  request.Fields = FieldsOf(module, target);
  request.ProxySource = "module " + module.Name + " (proxy_url)";
  request.TimeoutMs = limited.ReadTimeout;
  request.ConnectTimeoutMs = limited.ConnectTimeout;
  request.CaFile = limited.CaFile;
  request.ProxyCaFile = module.CaFile;
  bool discovery_timed_out = false;
  const bool automatic = IsAutoProxy(request.Fields.ProxyServer);
  if (automatic) {
    // As proxytest-cli --diagnose finds it: the first HTTP proxy of the discovery.
    try {
      const TProbeDiscovery found = DiscoverForProbe(limited, module, request.Fields.Url, deadline);
      FillProxyFields(found.Discovery, request.Fields);
      result.ProxySource = found.Source;
      request.ProxySource = found.Source;
      if (found.Discovery.Winner.Fallback) {
        request.ProxySourceFailure =
            MaskProbeSecrets(limited, module, &found.Discovery, found.Discovery.Winner.Reason);
      }
    } catch (const EPacScriptError& error) {
      discovery_timed_out = error.Fault == pfTimeout;
      request.Fields.ProxyServer.clear();
      request.ProxySource = "discovery (proxy_url auto)";
      request.ProxySourceFailure = MaskProbeSecrets(limited, module, nullptr, error.what());
    } catch (...) {
      request.Fields.ProxyServer.clear();
      request.ProxySource = "discovery (proxy_url auto)";
      request.ProxySourceFailure = MaskProbeSecrets(
          limited, module, nullptr, platform::Trim(ErrorText(std::current_exception())));
    }
  }
  const double discovery_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The checks end with what the deadline has left after discovery.
  limited.TotalTimeout = std::max<int32_t>(1, deadline.LeftMs());
  try {
    const TDiagnosis diagnosis = TDiagnosisRun(limited, request).Run();
    NoteDiagnosis(diagnosis, module, result);
  } catch (...) {
    // The run could not even be set up.
    result.FailureClass = fcFailure;
  }
  // The proxy_source check only reads what discovery found: the hop's time is discovery's.
  if (automatic) result.HopSeconds["proxy_source"] = discovery_seconds;
  if (discovery_timed_out) result.FailureClass = fcTimeout;
  result.Success = result.FailureClass == fcNone;
  result.DurationSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace proxytest
