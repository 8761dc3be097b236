#include "discovery/proxy_discovery.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <sstream>

#include "discovery/pac_script.h"
#include "http/http_client.h"
#include "message/uri.h"
#include "platform/text.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

struct TTarget {
  std::string Scheme;
  std::string Host;
  int32_t Port = 0;
};

TTarget ReadTarget(const std::string& url) {
  TURI uri(url);
  TTarget target;
  target.Scheme = platform::LowerCase(uri.ProtocolPart.empty() ? "http" : uri.ProtocolPart);
  target.Host = uri.HostPart;
  if (target.Host.size() > 2 && target.Host.front() == '[' && target.Host.back() == ']') {
    target.Host = target.Host.substr(1, target.Host.size() - 2);
  }
  std::optional<int32_t> port = platform::TryStrToInt(uri.PortPart);
  target.Port = port ? *port : (target.Scheme == "https" ? 443 : 80);
  return target;
}

std::string FetchOverHttp(const std::string& url, const TProxyDiscoveryOptions& options) {
  THTTP client;
  // The read time-out also bounds the connect.
  client.ReadTimeout = options.PacTimeoutMs;
  if (!options.Deadline.Unlimited()) {
    // A server that sends a byte now and then cannot hold the fetch past the caller's deadline.
    const int32_t left = std::max<int32_t>(1, options.Deadline.LeftMs());
    client.ReadTimeout = std::min(client.ReadTimeout, left);
    client.TotalTimeout = left;
  }
  client.HandleRedirects = true;
  // Declared after the client so it goes first; the client drops its link on the notice.
  TSSLIOHandlerSocket tls;
  if (platform::StartsText("https://", url)) {
    TSSLOptions* settings = tls.SSLOptions();
    settings->Method = sslvSSLv23;
    settings->Mode = sslmClient;
    settings->RootCertFile = options.CaFile.empty() ? kSystemCaBundle : options.CaFile;
    UseServerVerification(*settings);
    client.SetIOHandler(&tls);
  }
  try {
    return client.GetAsText(url);
  } catch (const std::exception& error) {
    throw EPacScriptError("PAC: cannot fetch " + url + ": " + error.what(), pfFetch);
  }
}

// Evaluates the PAC file for the URL; the finding names the file and its answer.
TProxyFinding FromPac(const std::string& file, const std::string& location, const std::string& url,
                      const TTarget& target, const TProxyDiscoveryOptions& options) {
  std::string script = FetchPacScript(location, options);
  int32_t run_limit = options.PacRunLimitMs;
  if (!options.Deadline.Unlimited()) {
    run_limit = std::min(run_limit, std::max<int32_t>(1, options.Deadline.LeftMs()));
  }
  std::string answer = EvaluatePacScript(script, url, target.Host, location, run_limit);
  TProxyFinding finding;
  finding.Source = file;
  finding.Reason = "FindProxyForURL answered \"" + ShownPacText(answer) + "\"";
  size_t left_out = 0;
  try {
    finding.Candidates = ParsePacAnswer(answer, &left_out);
  } catch (const EPacScriptError&) {
    throw;
  } catch (const EProxyDiscoveryError& error) {
    // Not a string (pacparser writes undefined, null, a number as text) or an unknown entry.
    std::string detail = error.what();
    if (platform::StartsText("PAC answer: ", detail)) detail = detail.substr(12);
    throw EPacScriptError("PAC: FindProxyForURL answered \"" + ShownPacText(answer) +
                              "\", which is no list of ways: " + detail,
                          pfAnswer);
  }
  if (left_out > 0) {
    finding.Reason += "; the first " + std::to_string(kMaxPacCandidates) + " entries are tried, " +
                      std::to_string(left_out) + " more left out";
  }
  if (finding.Candidates.empty()) finding.Candidates.push_back(TProxyCandidate{});
  return finding;
}

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// A PAC URL's password is handed to the caller before the URL appears in any text.
void ReportLocationSecrets(const std::string& location, const TProxyDiscoveryOptions& options) {
  if (!options.OnSecret) return;
  if (!platform::StartsText("http://", location) && !platform::StartsText("https://", location)) {
    return;
  }
  const TURI uri(location);
  if (uri.PasswordPart.empty()) return;
  options.OnSecret(uri.PasswordPart);
  const std::string decoded = PercentDecoded(uri.PasswordPart);
  if (decoded != uri.PasswordPart) options.OnSecret(decoded);
}

// As browsers do, a PAC file that cannot be used (not fetched, not run, no readable answer)
// leaves the service to be reached directly; the fallback says why.
TProxyFinding FromPacOrDirect(const std::string& location, const std::string& file,
                              const std::string& url, const TTarget& target,
                              const TProxyDiscoveryOptions& options) {
  ReportLocationSecrets(location, options);
  try {
    return FromPac(file, location, url, target, options);
  } catch (const EPacScriptError& error) {
    if (!error.Unusable()) throw;
    // Cut off by the caller's deadline, the file was not found wanting: the time ran out.
    if (options.Deadline.Passed()) throw EPacScriptError(error.what(), pfTimeout);
    std::string reason = error.what();
    if (platform::StartsText("PAC: ", reason)) reason = reason.substr(5);
    TProxyFinding fallback;
    fallback.Source = "fallback";
    fallback.Reason = file + " cannot be used (" + reason +
                      "), so the service is reached directly, as browsers do";
    fallback.Candidates.push_back(TProxyCandidate{});
    fallback.Fallback = true;
    return fallback;
  }
}

}  // namespace

std::string FetchPacScript(const std::string& location, const TProxyDiscoveryOptions& options) {
  if (platform::StartsText("http://", location) || platform::StartsText("https://", location)) {
    return FetchOverHttp(location, options);
  }
  std::string path = location;
  if (platform::StartsText("file://", path)) path = path.substr(7);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EPacScriptError("PAC: cannot read " + path, pfFetch);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TProxyDiscovery DiscoverProxy(const std::string& url, const TProxyDiscoveryOptions& options) {
  TTarget target = ReadTarget(url);
  TProxyDiscovery discovery;

  if (auto finding =
          ProxyFromEnvironment(target.Scheme, target.Host, target.Port, options.Environment)) {
    discovery.Winner = *finding;
    return discovery;
  }
  discovery.Passed.push_back("environment: no proxy variable applies to " + target.Scheme +
                             " URLs");

  TDesktopProxy desktop = ProxyFromDesktop(target.Scheme, target.Host, target.Port,
                                           options.Environment, options.Gsettings);
  if (desktop.Finding) {
    discovery.Winner = *desktop.Finding;
    return discovery;
  }
  if (!desktop.PacUrl.empty()) {
    const std::string file =
        desktop.PacSource.empty()
            ? "PAC file " + desktop.PacUrl + " (" + desktop.Desktop + " automatic configuration)"
            : desktop.PacSource;
    discovery.Winner = FromPacOrDirect(desktop.PacUrl, file, url, target, options);
    return discovery;
  }
  discovery.Passed.push_back("desktop: " + desktop.Note);

  if (!options.PacLocation.empty()) {
    discovery.Winner = FromPacOrDirect(options.PacLocation,
                                       "PAC file " + options.PacLocation + " (given by the user)",
                                       url, target, options);
    return discovery;
  }
  discovery.Passed.push_back("PAC: no PAC file given");

  discovery.Winner.Source = "no source";
  discovery.Winner.Reason = "nothing names a proxy, so the service is reached directly";
  discovery.Winner.Candidates.push_back(TProxyCandidate{});
  return discovery;
}

}  // namespace proxytest
