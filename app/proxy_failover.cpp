#include "app/proxy_failover.h"

#include <exception>

#include "app/error_report.h"
#include "http/http_client.h"
#include "platform/text.h"
#include "socket/io_handler_socket.h"
#include "socket/socks_info.h"
#include "stack/socket_error.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

TSocksVersion SocksVersionOf(TProxyKind kind) {
  switch (kind) {
    case pkSocks4:
      return svSocks4;
    case pkSocks4A:
      return svSocks4A;
    case pkSocks5:
      return svSocks5;
    default:
      return svNoSocks;
  }
}

// Puts a handler's SOCKS settings back on every way out of a try.
class TSocksRestore {
 public:
  explicit TSocksRestore(TIOHandlerSocket* handler) : handler_(handler) {
    if (handler_ != nullptr) saved_.Assign(*handler_->SocksInfo());
  }
  ~TSocksRestore() {
    if (handler_ != nullptr) handler_->SocksInfo()->Assign(saved_);
  }
  TSocksRestore(const TSocksRestore&) = delete;
  TSocksRestore& operator=(const TSocksRestore&) = delete;

 private:
  TIOHandlerSocket* handler_;
  TSocksInfo saved_;
};

void UseSocks(TIOHandlerSocket* handler, const TProxyCandidate& candidate) {
  if (handler == nullptr) return;
  TSocksInfo* socks = handler->SocksInfo();
  socks->Version = SocksVersionOf(candidate.Kind);
  socks->Host = candidate.Host;
  socks->Port = candidate.Port;
  socks->Authentication = candidate.Username.empty() ? saNoAuthentication : saUsernamePassword;
  socks->Username = candidate.Username;
  socks->Password = candidate.Password;
}

// Failures that say the way itself is closed, so the next one is worth a try.
bool IsUnreachable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ESocketError&) {
    return true;
  } catch (const EConnectTimeout&) {
    return true;
  } catch (const EConnectException&) {
    return true;
  } catch (const ESocksError&) {
    return true;
  } catch (const EProxyDiscoveryError&) {
    // A way this program cannot take (SOCKS without a handler for it).
    return true;
  } catch (...) {
    return false;
  }
}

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
      if (plain == nullptr && fields.Url.find("https") == std::string::npos) {
        throw EProxyDiscoveryError(ProxyCandidateText(candidate) +
                                   ": no handler here can reach a SOCKS proxy for plain URLs");
      }
      UseSocks(plain, candidate);
      UseSocks(test.SSLIOHandlerSocket1, candidate);
      break;
  }
  if ((candidate.Kind == pkHttp || candidate.Kind == pkHttps) && !candidate.Username.empty()) {
    fields.ProxyUser = candidate.Username;
    fields.ProxyPassword = candidate.Password;
  }
  click(fields);
}

}  // namespace

bool IsAutoProxy(const std::string& proxy_server) {
  return platform::SameText(platform::Trim(proxy_server), kAutoProxy);
}

void ReportDiscovery(const TProxyDiscovery& discovery, std::ostream& report) {
  for (const std::string& passed : discovery.Passed)
    report << "* proxy auto: " << passed << "\n";
  report << "* proxy auto: " << discovery.Winner.Source << " won: " << discovery.Winner.Reason
         << "\n";
  std::string list;
  for (const TProxyCandidate& candidate : discovery.Winner.Candidates) {
    if (!list.empty()) list += "; ";
    list += ProxyCandidateText(candidate);
  }
  report << "* proxy auto: to try: " << list << "\n" << std::flush;
}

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
  try {
    TProxyDiscoveryOptions options;
    options.PacLocation = settings.PacUrl;
    TProxyDiscovery discovery = DiscoverProxy(settings.Url, options);
    FillProxyFields(discovery, fields);
    std::string origin = "proxy auto: " + discovery.Winner.Source + ": " + discovery.Winner.Reason;
    const TProxyCandidate& first = discovery.Winner.Candidates.front();
    if (first.Kind != pkDirect && first.Kind != pkHttp) {
      // The edits hold an HTTP proxy only; say what the first way was instead of hiding it.
      origin += " (" + ProxyCandidateText(first) + " cannot go into Servidor)";
    }
    return origin;
  } catch (...) {
    return "proxy auto: " + OneLine(ErrorText(std::current_exception()));
  }
}

void ClickThroughDiscovered(TProxyTest& test, const TProxyTestFields& fields,
                            const TProxyDiscovery& discovery, TIOHandlerSocket* plain,
                            std::ostream& report, const TClick& click) {
  const std::vector<TProxyCandidate>& candidates = discovery.Winner.Candidates;
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string way = ProxyCandidateText(candidates[i]);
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
      if (i + 1 == candidates.size() || !IsUnreachable(failure)) throw;
    }
  }
  throw EProxyDiscoveryError("proxy auto: no way to try");
}

}  // namespace proxytest
