#include "message/request_header_info.h"

#include "message/internet_date.h"
#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

TRequestHeaderInfo::TRequestHeaderInfo() {
  ResetRequest();
}

TRequestHeaderInfo::~TRequestHeaderInfo() = default;

void TRequestHeaderInfo::ResetToDefaults() {
  ResetRequest();
}

void TRequestHeaderInfo::ResetRequest() {
  Accept = "text/html, */*";
  AcceptCharSet.clear();
  UserAgent = "Mozilla/3.0 (compatible; HTTP Client Library)";
  BasicAuthentication = false;
  ResetEntity();
}

void TRequestHeaderInfo::WriteToLines() {
  WriteEntityLines();
  THeaderList& lines = HeaderLines();
  // The entity's names differ from these, so without custom lines none is there yet.
  const bool only_entity_lines = CustomHeaders().Count() == 0;
  auto store_text = [&lines, only_entity_lines](const char* name, const std::string& value) {
    if (only_entity_lines) {
      lines.AddValue(name, value);
    } else if (!value.empty()) {
      lines.StoreValue(name, value);
    }
  };
  store_text("Proxy-Connection", ProxyConnection);
  store_text("Host", Host);
  store_text("Accept", Accept);
  store_text("Accept-Charset", AcceptCharSet);
  store_text("Accept-Encoding", AcceptEncoding);
  store_text("Accept-Language", AcceptLanguage);
  store_text("From", From);
  store_text("Referer", Referer);
  store_text("User-Agent", UserAgent);
  if (LastModified > 0)
    lines.StoreValue("If-Modified-Since", FormatInternetDate(LastModified, false));
  if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
    std::string range = "bytes=" + platform::IntToStr(ContentRangeStart) + "-";
    if (ContentRangeEnd != 0) range += platform::IntToStr(ContentRangeEnd);
    lines.StoreValue("Range", range);
  }
  WriteAuthorization();
}

void TRequestHeaderInfo::WriteAuthorization() {
  if (!CurrentAuth && BasicAuthentication) {
    CurrentAuth = std::make_unique<TBasicAuthentication>();
    CurrentAuth->SetCredentialUser(Username);
    CurrentAuth->SetCredentialPassword(Password);
  }
  if (!CurrentAuth) return;
  const std::string value = CurrentAuth->CredentialValue();
  if (!value.empty()) HeaderLines().StoreValue("Authorization", value);
}

void TRequestHeaderInfo::ReadFromLines() {
  const THeaderList& lines = HeaderLines();
  Accept = lines.LookupValue("Accept");
  AcceptCharSet = lines.LookupValue("Accept-Charset");
  AcceptEncoding = lines.LookupValue("Accept-Encoding");
  AcceptLanguage = lines.LookupValue("Accept-Language");
  Host = lines.LookupValue("Host");
  From = lines.LookupValue("From");
  Referer = lines.LookupValue("Referer");
  UserAgent = lines.LookupValue("User-Agent");
  if (lines.FindName("Range") >= 0) {
    std::string range = lines.LookupValue("Range");
    TakeToken(range, "=");
    ContentRangeStart = static_cast<uint64_t>(platform::StrToIntDef(TakeToken(range, "-"), 0));
    ContentRangeEnd = static_cast<uint64_t>(platform::StrToIntDef(TakeToken(range, " "), 0));
  }
  ReadEntityLines();
}

void TRequestHeaderInfo::AssignTo(platform::TPersistent& destination) const {
  auto* request = dynamic_cast<TRequestHeaderInfo*>(&destination);
  if (request == nullptr) {
    TEntityHeaderInfo::AssignTo(destination);
    return;
  }
  request->Accept = Accept;
  request->AcceptCharSet = AcceptCharSet;
  request->AcceptEncoding = AcceptEncoding;
  request->AcceptLanguage = AcceptLanguage;
  request->From = From;
  request->Password = Password;
  request->Referer = Referer;
  request->UserAgent = UserAgent;
  request->Username = Username;
  request->BasicAuthentication = BasicAuthentication;
}

}  // namespace proxytest
