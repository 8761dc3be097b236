#pragma once

#include <memory>
#include <string>

#include "message/authentication.h"
#include "message/entity_header_info.h"

namespace proxytest {

// The request headers and the request's credentials.
class TRequestHeaderInfo : public TEntityHeaderInfo {
 public:
  TRequestHeaderInfo();
  ~TRequestHeaderInfo() override;

  void ReadFromLines() override;
  // The entity lines, then Proxy-Connection, Host, Accept..., If-Modified-Since, Range and
  // Authorization.
  void WriteToLines() override;
  // Accept, AcceptCharSet, UserAgent, BasicAuthentication, then the entity reset; credentials
  // and CurrentAuth are kept.
  void ResetToDefaults() override;

  std::string Accept;
  std::string AcceptCharSet;
  std::string AcceptEncoding;
  std::string AcceptLanguage;
  std::string From;
  std::string Password;
  std::string Referer;
  std::string UserAgent;
  std::string Username;
  std::string Host;
  // Send Basic credentials without waiting for a challenge.
  bool BasicAuthentication = false;
  std::string ProxyConnection;
  // The scheme whose value goes into "Authorization". Once set it is used as it is: later
  // changes of Username or Password reach it only when set on it.
  std::unique_ptr<TAuthentication> CurrentAuth;

 protected:
  // Request to request copies the request values only; to any other entity, the entity values.
  void AssignTo(platform::TPersistent& destination) const override;

 private:
  void ResetRequest();
  void WriteAuthorization();
};

}  // namespace proxytest
