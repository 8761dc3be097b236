#pragma once

#include <memory>
#include <string>

#include "message/content_range.h"
#include "message/entity_header_info.h"
#include "message/header_list.h"

namespace proxytest {

// The response headers and the authentication challenges received.
class TResponseHeaderInfo : public TEntityHeaderInfo {
 public:
  TResponseHeaderInfo();
  ~TResponseHeaderInfo() override;

  // Content-Range is read by ReadContentRange; one that cannot be read gives no range here
  // and is refused by the reply reading (EHTTPBadReply), not by this reading.
  void ReadFromLines() override;
  // The entity reset; Location and Server emptied, both challenge lists emptied.
  void ResetToDefaults() override;

  // One entry per "Proxy-Authenticate" / "WWW-Authenticate" line: scheme and parameters.
  THeaderList& ProxyAuthenticate() { return *proxy_authenticate_; }
  const THeaderList& ProxyAuthenticate() const { return *proxy_authenticate_; }
  void SetProxyAuthenticate(const platform::TStringList& lines);
  THeaderList& WWWAuthenticate() { return *www_authenticate_; }
  const THeaderList& WWWAuthenticate() const { return *www_authenticate_; }
  void SetWWWAuthenticate(const platform::TStringList& lines);

  std::string Location;
  std::string Server;
  std::string ProxyConnection;

 private:
  void ResetResponse();
  void ReadRange(const TContentRange& range);

  std::unique_ptr<THeaderList> proxy_authenticate_;
  std::unique_ptr<THeaderList> www_authenticate_;
};

}  // namespace proxytest
