#include "message/response_header_info.h"

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

TResponseHeaderInfo::TResponseHeaderInfo()
    : proxy_authenticate_(std::make_unique<THeaderList>()),
      www_authenticate_(std::make_unique<THeaderList>()) {
  ResetResponse();
}

TResponseHeaderInfo::~TResponseHeaderInfo() = default;

void TResponseHeaderInfo::ResetToDefaults() {
  ResetResponse();
}

void TResponseHeaderInfo::ResetResponse() {
  ResetEntity();
  Location.clear();
  Server.clear();
  proxy_authenticate_->Clear();
  www_authenticate_->Clear();
}

void TResponseHeaderInfo::SetProxyAuthenticate(const platform::TStringList& lines) {
  proxy_authenticate_->Assign(lines);
}

void TResponseHeaderInfo::SetWWWAuthenticate(const platform::TStringList& lines) {
  www_authenticate_->Assign(lines);
}

void TResponseHeaderInfo::ReadFromLines() {
  const THeaderList& lines = HeaderLines();
  Location = lines.LookupValue("Location");
  Server = lines.LookupValue("Server");
  ProxyConnection = lines.LookupValue("Proxy-Connection");
  if (lines.FindName("Content-Range") >= 0) {
    // "bytes start-end/total": the unit and the total are dropped.
    std::string range = lines.LookupValue("Content-Range");
    TakeToken(range, " ");
    ContentRangeStart = static_cast<uint32_t>(platform::StrToInt(TakeToken(range, "-")));
    ContentRangeEnd = static_cast<uint32_t>(platform::StrToInt(TakeToken(range, "/")));
  }
  www_authenticate_->Clear();
  lines.CollectValues("WWW-Authenticate", www_authenticate_.get());
  proxy_authenticate_->Clear();
  lines.CollectValues("Proxy-Authenticate", proxy_authenticate_.get());
  ReadEntityLines();
}

}  // namespace proxytest
