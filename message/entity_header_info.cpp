#include "message/entity_header_info.h"

#include "message/content_length.h"
#include "message/internet_date.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// The property says what the body framing decided: -1 for no length, a bad one or two different
// ones, else the length itself, also beyond 32 bits.
int64_t LengthProperty(const TContentLength& reading) {
  return reading.kind == clLength ? reading.length : -1;
}

}  // namespace

TEntityHeaderInfo::TEntityHeaderInfo()
    : header_lines_(std::make_unique<THeaderList>()),
      custom_headers_(std::make_unique<THeaderList>()) {
  // Only the message's own list gets this width; the custom list keeps its default of 78.
  header_lines_->WrapWidth = kMessageWrapWidth;
  ResetEntity();
}

TEntityHeaderInfo::~TEntityHeaderInfo() = default;

void TEntityHeaderInfo::SetCustomHeaders(const platform::TStringList& headers) {
  custom_headers_->Assign(headers);
}

void TEntityHeaderInfo::SetContentLength(int64_t value) {
  content_length_ = value;
  LengthKnown = value >= 0;
}

void TEntityHeaderInfo::ReadFromLines() {
  ReadEntityLines();
}

void TEntityHeaderInfo::WriteToLines() {
  WriteEntityLines();
}

void TEntityHeaderInfo::ResetToDefaults() {
  ResetEntity();
}

void TEntityHeaderInfo::ResetEntity() {
  Connection.clear();
  ContentVersion.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  ContentType = "text/html";
  content_length_ = -1;
  ContentRangeStart = 0;
  ContentRangeEnd = 0;
  ContentRangeCompleteLength = -1;
  Date = 0;
  LastModified = 0;
  Expires = 0;
  header_lines_->Clear();
}

void TEntityHeaderInfo::WriteEntityLines() {
  THeaderList& lines = *header_lines_;
  lines.Clear();
  // The list is empty and each name comes once: every line is appended.
  auto store_text = [&lines](const char* name, const std::string& value) {
    lines.AddValue(name, value);
  };
  auto store_date = [&lines](const char* name, platform::TDateTime value) {
    // A date of 0 leaves no line. With false, a zero UTC offset is written as "+0000" instead of
    // "GMT".
    if (value > 0) lines.AddValue(name, FormatInternetDate(value, false));
  };
  store_text("Connection", Connection);
  store_text("Content-Version", ContentVersion);
  store_text("Content-Encoding", ContentEncoding);
  store_text("Content-Language", ContentLanguage);
  store_text("Content-Type", ContentType);
  // Zero is a real length and gives "Content-Length: 0"; only a negative one leaves the line out.
  if (content_length_ >= 0) lines.AddValue("Content-Length", platform::IntToStr(content_length_));
  store_text("Cache-control", CacheControl);
  store_date("Date", Date);
  store_date("Expires", Expires);
  store_text("Pragma", Pragma);
  // Custom lines go as they are, continuations included, without merging by name.
  if (custom_headers_->Count() > 0) lines.SetText(lines.Text() + custom_headers_->Text());
}

void TEntityHeaderInfo::ReadEntityLines() {
  std::array<int32_t, efEntityFieldCount> found{};
  header_lines_->FindNames(kEntityNames, found);
  ReadEntityLines(found);
}

void TEntityHeaderInfo::ReadEntityLines(std::span<const int32_t, efEntityFieldCount> found) {
  const THeaderList& lines = *header_lines_;
  const auto value = [&](TEntityField field) { return lines.ValueAt(found[field]); };
  Connection = value(efConnection);
  ContentVersion = value(efContentVersion);
  ContentEncoding = value(efContentEncoding);
  ContentLanguage = value(efContentLanguage);
  ContentType = value(efContentType);
  content_length_ = LengthProperty(ReadContentLength(lines));
  LengthKnown = content_length_ >= 0;
  // The offset in force now, asked for once for the three dates.
  const platform::TDateTime offset = LocalUtcOffset();
  Date = InternetDateToLocal(value(efDate), offset);
  LastModified = InternetDateToLocal(value(efLastModified), offset);
  // "Expires" may be a number of seconds from now (-1 meaning already expired, read as a date).
  const std::string expires = value(efExpires);
  const auto seconds = platform::TryStrToInt(expires);
  if (seconds && *seconds != -1) {
    Expires = platform::Now() + *seconds / platform::kSecondsPerDay;
  } else {
    Expires = InternetDateToLocal(expires, offset);
  }
  Pragma = value(efPragma);
}

void TEntityHeaderInfo::AssignTo(platform::TPersistent& destination) const {
  if (auto* entity = dynamic_cast<TEntityHeaderInfo*>(&destination)) {
    CopyEntityValuesTo(*entity);
  } else {
    TPersistent::AssignTo(destination);
  }
}

void TEntityHeaderInfo::CopyEntityValuesTo(TEntityHeaderInfo& destination) const {
  destination.header_lines_->Assign(*header_lines_);
  destination.ContentEncoding = ContentEncoding;
  destination.ContentLanguage = ContentLanguage;
  destination.content_length_ = content_length_;
  destination.ContentRangeEnd = ContentRangeEnd;
  destination.ContentRangeStart = ContentRangeStart;
  destination.ContentRangeCompleteLength = ContentRangeCompleteLength;
  destination.ContentType = ContentType;
  destination.ContentVersion = ContentVersion;
  destination.Date = Date;
  destination.Expires = Expires;
  destination.LastModified = LastModified;
}

}  // namespace proxytest
