#pragma once

#include <map>
#include <string>

#include "app/failure_class.h"

namespace proxytest {

// The hops a probe tells of, in the order they are written: the click's (resolve, connect,
// socks, proxy_auth, connect_tunnel, tls, reply), the diagnosis's own checks (speaks_http) and,
// under proxy_url auto, the proxy's discovery (proxy_source).
inline constexpr const char* kProbeHops[] = {"proxy_source",   "resolve",     "connect",
                                             "socks",          "speaks_http", "proxy_auth",
                                             "connect_tunnel", "tls",         "reply"};

// What one probe found: the metrics of one click or one diagnosis against the target, with
// nothing of the credentials or the answer's text, so all of it may be shown.
struct TProbeResult {
  bool Success = false;
  double DurationSeconds = 0;
  int StatusCode = 0;  // the last reply's status; 0 when none came
  // Seconds per phase as the blackbox exporter names them: resolve, connect, tls, processing
  // (request written to first byte), transfer (the rest of the reply).
  std::map<std::string, double> PhaseSeconds;
  // Each hop the probe went through (of kProbeHops); true when it did what it had to.
  std::map<std::string, bool> Hops;
  // Seconds each hop took, for the hops that ran.
  std::map<std::string, double> HopSeconds;
  // Under proxy_url auto: where the proxy came from, its secrets masked; empty otherwise or
  // when discovery failed.
  std::string ProxySource;
  TFailureClass FailureClass = fcNone;
  std::string HttpVersion;       // of the last reply: "1.1"; empty when none came
  int IpProtocol = 0;            // 4 or 6: of the first hop's connection; 0 when none was made
  long long BodyLength = 0;      // bytes of the body as the click read it
  long long ContentLength = -1;  // its Content-Length; -1 when it gave none
  std::string TlsVersion;        // of the last handshake, "TLS 1.3"; empty without TLS
  std::string ProxyAuthScheme;   // the scheme the proxy's credentials went with, "Basic"
  // Seconds since 1970 when the first certificate of the origin's chain expires; 0 without one.
  double EarliestCertExpiry = 0;
  // The origin's certificate was trusted only through the module's CA file, behind a proxy:
  // a TLS-inspecting proxy re-signed it, likely.
  bool TlsInspection = false;
};

// The result in the Prometheus text format, version 0.0.4.
std::string ProbeMetricsText(const TProbeResult& result);

// A label value as the text format writes it: backslash, quote and line end escaped.
std::string LabelValue(const std::string& text);

}  // namespace proxytest
