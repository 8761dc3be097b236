#include "message/response_header_info.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "message/content_range.h"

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

namespace {

// Appends the value of every line named name to destination, from the first such line on.
void CollectFrom(const THeaderList& lines, std::string_view name, int32_t first,
                 platform::TStringList& destination) {
  for (int32_t i = first; i >= 0; i = lines.FindName(name, i + 1))
    destination.Add(lines.ValueAt(i));
}

}  // namespace

// A range that cannot be read leaves the properties at "no range"; the reply reading refuses
// such a reply by the same reading.
void TResponseHeaderInfo::ReadRange(const TContentRange& range) {
  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ContentRangeCompleteLength = -1;
  if (range.kind == crRange) {
    ContentRangeStart = static_cast<uint64_t>(range.first);
    ContentRangeEnd = static_cast<uint64_t>(range.last);
  }
  if (range.kind == crRange || range.kind == crUnsatisfied) {
    ContentRangeCompleteLength = range.complete;
  }
}

void TResponseHeaderInfo::ReadFromLines() {
  // The response's own headers after the entity's, all found in one pass over the lines.
  enum TResponseField {
    rfLocation = efEntityFieldCount,
    rfServer,
    rfProxyConnection,
    rfContentRange,
    rfWWWAuthenticate,
    rfProxyAuthenticate,
    rfFieldCount
  };
  static constexpr auto kNames = [] {
    std::array<std::string_view, rfFieldCount> names{};
    std::copy(kEntityNames.begin(), kEntityNames.end(), names.begin());
    names[rfLocation] = "Location";
    names[rfServer] = "Server";
    names[rfProxyConnection] = "Proxy-Connection";
    names[rfContentRange] = "Content-Range";
    names[rfWWWAuthenticate] = "WWW-Authenticate";
    names[rfProxyAuthenticate] = "Proxy-Authenticate";
    return names;
  }();
  const THeaderList& lines = HeaderLines();
  std::array<int32_t, rfFieldCount> found{};
  lines.FindNames(kNames, found);
  Location = lines.ValueAt(found[rfLocation]);
  Server = lines.ValueAt(found[rfServer]);
  ProxyConnection = lines.ValueAt(found[rfProxyConnection]);
  ReadRange(ReadContentRange(lines));
  www_authenticate_->Clear();
  CollectFrom(lines, kNames[rfWWWAuthenticate], found[rfWWWAuthenticate], *www_authenticate_);
  proxy_authenticate_->Clear();
  CollectFrom(lines, kNames[rfProxyAuthenticate], found[rfProxyAuthenticate], *proxy_authenticate_);
  ReadEntityLines(std::span<const int32_t, efEntityFieldCount>(found.data(), efEntityFieldCount));
}

}  // namespace proxytest
