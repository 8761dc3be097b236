#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "message/header_list.h"
#include "platform/component.h"
#include "platform/date_time.h"

namespace proxytest {

// The headers common to requests and responses as typed properties, converted to and from
// HeaderLines. Dates are local date-times, 0 meaning none.
class TEntityHeaderInfo : public platform::TPersistent {
 public:
  // The width that keeps ordinary header values of a message on one line.
  static constexpr int32_t kMessageWrapWidth = 1024;

  TEntityHeaderInfo();
  ~TEntityHeaderInfo() override;

  // Sets the properties from HeaderLines.
  virtual void ReadFromLines();
  // Rebuilds HeaderLines from the properties, custom headers appended.
  virtual void WriteToLines();
  // Clears the per-message values; CacheControl, Pragma and CustomHeaders keep theirs.
  virtual void ResetToDefaults();

  THeaderList& HeaderLines() { return *header_lines_; }
  const THeaderList& HeaderLines() const { return *header_lines_; }
  THeaderList& CustomHeaders() { return *custom_headers_; }
  const THeaderList& CustomHeaders() const { return *custom_headers_; }
  // Copies the lines of headers.
  void SetCustomHeaders(const platform::TStringList& headers);

  // -1 means no length. Setting it also sets LengthKnown. Read from lines, it is the length the
  // body framing reads (ReadContentLength); 64 bits wide, so a length beyond 2^31 stays itself.
  int64_t ContentLength() const { return content_length_; }
  void SetContentLength(int64_t value);

  std::string CacheControl;
  std::string Connection;
  std::string ContentEncoding;
  std::string ContentLanguage;
  // A request's "Range" and a reply's "Content-Range" (first and last byte, both included),
  // 64 bits wide as positions past 2^32 are legal; 0 and 0 for none.
  uint64_t ContentRangeEnd = 0;
  uint64_t ContentRangeStart = 0;
  // A reply's "Content-Range" complete length; -1 when it is "*" or there is no range.
  int64_t ContentRangeCompleteLength = -1;
  std::string ContentType;
  std::string ContentVersion;
  platform::TDateTime Date = 0;
  platform::TDateTime Expires = 0;
  platform::TDateTime LastModified = 0;
  std::string Pragma;
  // ContentLength >= 0, as last set through SetContentLength or by ReadFromLines.
  bool LengthKnown = false;

 protected:
  // An entity source copies its entity values into any entity destination.
  void AssignTo(platform::TPersistent& destination) const override;
  void CopyEntityValuesTo(TEntityHeaderInfo& destination) const;
  // The headers ReadEntityLines reads by their first line, in the order of kEntityNames;
  // "Content-Length" is read whole by ReadContentLength.
  enum TEntityField {
    efConnection,
    efContentVersion,
    efContentEncoding,
    efContentLanguage,
    efContentType,
    efDate,
    efLastModified,
    efExpires,
    efPragma,
    efEntityFieldCount
  };
  static constexpr std::array<std::string_view, efEntityFieldCount> kEntityNames = {
      "Connection",       "Content-Version", "Content-Encoding",
      "Content-Language", "Content-Type",    "Date",
      "Last-Modified",    "Expires",         "Pragma"};

  void ResetEntity();
  void WriteEntityLines();
  void ReadEntityLines();
  // The same with the index of each entity header in HeaderLines given (-1 when absent), as
  // FindNames gives it for kEntityNames.
  void ReadEntityLines(std::span<const int32_t, efEntityFieldCount> found);

  int64_t content_length_ = -1;

 private:
  std::unique_ptr<THeaderList> header_lines_;
  std::unique_ptr<THeaderList> custom_headers_;
};

}  // namespace proxytest
