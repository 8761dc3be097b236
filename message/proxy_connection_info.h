#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "message/authentication.h"
#include "message/header_list.h"
#include "platform/component.h"

namespace proxytest {

// The proxy settings; writes the proxy's credentials into a request's lines.
class TProxyConnectionInfo : public platform::TPersistent {
 public:
  TProxyConnectionInfo();
  ~TProxyConnectionInfo() override;

  // Adds "Proxy-Authorization" to lines when ProxyAuth exists or BasicAuthentication is set.
  void WriteToLines(THeaderList& lines);
  // Server, user name, password and port cleared; BasicAuthentication and ProxyAuth kept.
  void ResetToDefaults();

  // A different port releases ProxyAuth.
  int32_t ProxyPort() const { return proxy_port_; }
  void SetProxyPort(int32_t value);
  // A different server (without regard to case) releases ProxyAuth.
  const std::string& ProxyServer() const { return proxy_server_; }
  void SetProxyServer(const std::string& value);

  // The proxy's scheme object; released when the server or port changes.
  std::unique_ptr<TAuthentication> ProxyAuth;
  std::string ProxyPassword;
  std::string ProxyUsername;
  bool BasicAuthentication = false;
  // The proxy is reached over TLS (an "https://" proxy).
  bool ProxyOverTls = false;

 protected:
  // Proxy to proxy: the settings, stored directly (the destination's ProxyAuth stays).
  void AssignTo(platform::TPersistent& destination) const override;

 private:
  int32_t proxy_port_ = 0;
  std::string proxy_server_;
};

}  // namespace proxytest
