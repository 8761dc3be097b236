#include "discovery/proxy_failover.h"

#include "platform/connection_errors.h"
#include "platform/text.h"
#include "socket/io_handler_socket.h"
#include "stack/socket_error.h"

namespace proxytest {

namespace {

TSocksVersion SocksVersionOf(TProxyKind kind) {
  switch (kind) {
    case pkSocks4:
      return svSocks4;
    case pkSocks4A:
      return svSocks4A;
    case pkSocks5:
    case pkSocks5Local:
      return svSocks5;
    default:
      return svNoSocks;
  }
}

}  // namespace

TSocksRestore::TSocksRestore(TIOHandlerSocket* handler) : handler_(handler) {
  if (handler_ != nullptr) saved_.Assign(*handler_->SocksInfo());
}

TSocksRestore::~TSocksRestore() {
  if (handler_ != nullptr) handler_->SocksInfo()->Assign(saved_);
}

void UseSocksCandidate(TIOHandlerSocket* handler, const TProxyCandidate& candidate) {
  if (handler == nullptr) return;
  TSocksInfo* socks = handler->SocksInfo();
  socks->Version = SocksVersionOf(candidate.Kind);
  socks->Host = candidate.Host;
  socks->Port = candidate.Port;
  socks->Authentication = candidate.Username.empty() ? saNoAuthentication : saUsernamePassword;
  socks->Username = candidate.Username;
  socks->Password = candidate.Password;
  socks->ResolveLocally = candidate.Kind == pkSocks5Local;
}

bool IsWayClosed(const std::exception_ptr& failure) {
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
    list += FindingWayText(discovery.Winner, candidate);
  }
  report << "* proxy auto: to try: " << list << "\n" << std::flush;
}

}  // namespace proxytest
