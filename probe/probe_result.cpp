#include "probe/probe_result.h"

#include <cstdio>
#include <sstream>

namespace proxytest {

namespace {

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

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
  for (const char* hop : kProbeHops) {
    const auto found = result.Hops.find(hop);
    if (found == result.Hops.end()) continue;
    out << "proxytest_hop_success{hop=\"" << hop << "\"} " << (found->second ? 1 : 0) << "\n";
  }
  out << "# HELP proxytest_hop_duration_seconds How long each hop of the way took\n"
      << "# TYPE proxytest_hop_duration_seconds gauge\n";
  for (const char* hop : kProbeHops) {
    const auto found = result.HopSeconds.find(hop);
    if (found == result.HopSeconds.end()) continue;
    out << "proxytest_hop_duration_seconds{hop=\"" << hop << "\"} " << Seconds(found->second)
        << "\n";
  }
  if (!result.ProxySource.empty()) {
    out << "# HELP proxytest_proxy_source_info Where proxy_url auto found the proxy\n"
        << "# TYPE proxytest_proxy_source_info gauge\n"
        << "proxytest_proxy_source_info{source=\"" << LabelValue(result.ProxySource) << "\"} 1\n";
  }
  out << "# HELP proxytest_failure_class The failure class, as proxytest-cli's exit status\n"
      << "# TYPE proxytest_failure_class gauge\n"
      << "proxytest_failure_class{class=\"" << ExitStatusOf(result.FailureClass) << "\"} 1\n";
  return out.str();
}

std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace proxytest
