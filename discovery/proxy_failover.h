#pragma once

#include <exception>
#include <ostream>
#include <string>

#include "discovery/proxy_discovery.h"
#include "socket/socks_info.h"

namespace proxytest {

class TIOHandlerSocket;

// The word that asks for discovery in the proxy field or the settings' ProxyServer.
inline constexpr const char* kAutoProxy = "auto";

// True for "auto" (without regard to case).
bool IsAutoProxy(const std::string& proxy_server);

// Writes which source won and why, and what was passed over before it, one "* " line each.
void ReportDiscovery(const TProxyDiscovery& discovery, std::ostream& report);

// True when a try failed because its way itself is closed (a socket error, a connect time-out,
// a SOCKS refusal, a way this program cannot take), so the next way is worth a try; any other
// failure is the service's answer and ends the failover.
bool IsWayClosed(const std::exception_ptr& failure);

// Points a socket handler at a SOCKS way found by discovery; nothing for a null handler.
void UseSocksCandidate(TIOHandlerSocket* handler, const TProxyCandidate& candidate);

// Puts a handler's SOCKS settings back on every way out of a try.
class TSocksRestore {
 public:
  explicit TSocksRestore(TIOHandlerSocket* handler);
  ~TSocksRestore();
  TSocksRestore(const TSocksRestore&) = delete;
  TSocksRestore& operator=(const TSocksRestore&) = delete;

 private:
  TIOHandlerSocket* handler_;
  TSocksInfo saved_;
};

}  // namespace proxytest
