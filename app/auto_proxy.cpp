#include "app/auto_proxy.h"

#include <exception>

#include "app/error_report.h"
#include "app/secret_mask.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

void Attempt(TProxyTest& test, TProxyTestFields fields, const TProxyCandidate& candidate,
             TIOHandlerSocket* plain, const TClick& click) {
  TSocksRestore restore_plain(plain);
  TSocksRestore restore_tls(test.SSLIOHandlerSocket1);
  fields.ProxyServer.clear();
  fields.ProxyPort = "0";
  switch (candidate.Kind) {
    case pkDirect:
      break;
    case pkHttp:
    case pkHttps:
      fields.ProxyServer = candidate.Host;
      fields.ProxyPort = std::to_string(candidate.Port);
      fields.ProxyOverTls = candidate.Kind == pkHttps;
      break;
    case pkSocks4:
    case pkSocks4A:
    case pkSocks5:
    case pkSocks5Local:
      if (plain == nullptr && fields.Url.find("https") == std::string::npos) {
        throw EProxyDiscoveryError(ProxyCandidateText(candidate) +
                                   ": no handler here can reach a SOCKS proxy for plain URLs");
      }
      UseSocksCandidate(plain, candidate);
      UseSocksCandidate(test.SSLIOHandlerSocket1, candidate);
      break;
  }
  if ((candidate.Kind == pkHttp || candidate.Kind == pkHttps) && !candidate.Username.empty()) {
    fields.ProxyUser = candidate.Username;
    fields.ProxyPassword = candidate.Password;
  }
  click(fields);
}

}  // namespace

void FillProxyFields(const TProxyDiscovery& discovery, TProxyTestFields& fields) {
  fields.ProxyServer.clear();
  fields.ProxyPort = "0";
  for (const TProxyCandidate& candidate : discovery.Winner.Candidates) {
    if (candidate.Kind == pkHttp) {
      fields.ProxyServer = candidate.Host;
      fields.ProxyPort = std::to_string(candidate.Port);
      return;
    }
  }
}

std::string FillAutoProxyFields(const TSettings& settings, TProxyTestFields& fields) {
  fields.ProxyServer.clear();
  fields.ProxyPort = "0";
  // A PAC URL's password never shows in the line.
  TSecretMask secrets;
  try {
    TProxyDiscoveryOptions options;
    options.PacLocation = settings.PacUrl;
    options.PacRunLimitMs = PacRunLimit(settings.ConnectTimeout);
    options.OnSecret = [&secrets](const std::string& secret) { secrets.Add(secret); };
    TProxyDiscovery discovery = DiscoverProxy(settings.Url, options);
    FillProxyFields(discovery, fields);
    std::string origin = "proxy auto: " + discovery.Winner.Source + ": " + discovery.Winner.Reason;
    const TProxyCandidate& first = discovery.Winner.Candidates.front();
    if (first.Kind != pkDirect && first.Kind != pkHttp) {
      // The edits hold an HTTP proxy only; say what the first way was instead of hiding it.
      origin += " (" + ProxyCandidateText(first) + " cannot go into Servidor)";
    }
    return secrets.Apply(origin);
  } catch (...) {
    return secrets.Apply("proxy auto: " + OneLine(ErrorText(std::current_exception())));
  }
}

void ClickThroughDiscovered(TProxyTest& test, const TProxyTestFields& fields,
                            const TProxyDiscovery& discovery, TIOHandlerSocket* plain,
                            std::ostream& report, const TClick& click) {
  const std::vector<TProxyCandidate>& candidates = discovery.Winner.Candidates;
  // Every try within the one limit of the test: a long list of dead proxies ends with it.
  const TCustomHTTP::TCallTimeScope call_time(*test.Conexao);
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string way = FindingWayText(discovery.Winner, candidates[i]);
    report << "* proxy auto: try " << (i + 1) << " of " << candidates.size() << ": " << way << "\n"
           << std::flush;
    try {
      Attempt(test, fields, candidates[i], plain, click);
      report << "* proxy auto: " << way << " reached the service\n" << std::flush;
      return;
    } catch (...) {
      std::exception_ptr failure = std::current_exception();
      report << "* proxy auto: " << way << " failed: " << OneLine(ErrorText(failure)) << "\n"
             << std::flush;
      if (i + 1 == candidates.size() || !IsWayClosed(failure)) throw;
    }
  }
  throw EProxyDiscoveryError("proxy auto: no way to try");
}

}  // namespace proxytest
