#include "message/proxy_connection_info.h"

#include "platform/text.h"

namespace proxytest {

TProxyConnectionInfo::TProxyConnectionInfo() {
  ResetToDefaults();
}

TProxyConnectionInfo::~TProxyConnectionInfo() = default;

void TProxyConnectionInfo::ResetToDefaults() {
  proxy_server_.clear();
  ProxyUsername.clear();
  ProxyPassword.clear();
  proxy_port_ = 0;
  ProxyOverTls = false;
}

void TProxyConnectionInfo::SetProxyPort(int32_t value) {
  if (value != proxy_port_) ProxyAuth.reset();
  proxy_port_ = value;
}

void TProxyConnectionInfo::SetProxyServer(const std::string& value) {
  // The scheme's credentials belong to one proxy; the letter case of its name does not matter.
  if (!platform::SameText(value, proxy_server_)) ProxyAuth.reset();
  proxy_server_ = value;
}

void TProxyConnectionInfo::WriteToLines(THeaderList& lines) {
  if (!ProxyAuth && BasicAuthentication) {
    ProxyAuth = std::make_unique<TBasicAuthentication>();
    ProxyAuth->SetCredentialUser(ProxyUsername);
    ProxyAuth->SetCredentialPassword(ProxyPassword);
  }
  if (!ProxyAuth) return;
  const std::string value = ProxyAuth->CredentialValue();
  if (!value.empty()) lines.StoreValue("Proxy-Authorization", value);
}

void TProxyConnectionInfo::AssignTo(platform::TPersistent& destination) const {
  auto* proxy = dynamic_cast<TProxyConnectionInfo*>(&destination);
  if (proxy == nullptr) {
    TPersistent::AssignTo(destination);
    return;
  }
  proxy->ProxyPassword = ProxyPassword;
  proxy->proxy_port_ = proxy_port_;
  proxy->proxy_server_ = proxy_server_;
  proxy->ProxyUsername = ProxyUsername;
  proxy->BasicAuthentication = BasicAuthentication;
  proxy->ProxyOverTls = ProxyOverTls;
}

}  // namespace proxytest
