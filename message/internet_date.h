#pragma once

#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "platform/exception.h"

// Reading and writing Internet dates (RFC 1123, RFC 850, asctime) with the local zone offset.
// Offsets are day fractions: one hour is 1/24.
namespace proxytest {

// Raised when the operating system cannot say the local time zone.
class EFailedToRetreiveTimeZoneInfo : public EException {
 public:
  EFailedToRetreiveTimeZoneInfo()
      : EException("Failed attempting to retrieve time zone information.") {}
};

// "SUN".."SAT" -> 1..7 and "JAN".."DEC" -> 1..12, without regard to case; 0 for anything else.
int DayNumber(std::string_view text);
int MonthNumber(std::string_view text);

// Parses the date and time at the front of text, leaving the zone text ("GMT", "+0100", ...) in
// it. Never raises: an unreadable text gives 0.
platform::TDateTime ParseInternetDate(std::string& text);

// "+hhmm" or "-hhmm" as a signed day fraction; 0 for anything else.
platform::TDateTime ParseZoneOffset(std::string_view text);

// The date of an Internet date text converted to local time with the current local offset.
// An empty or unreadable text gives LocalUtcOffset() (0 shifted to local time).
platform::TDateTime InternetDateToLocal(std::string_view text);
// The same with the local offset given: the dates of one message are converted with the
// offset asked for once.
platform::TDateTime InternetDateToLocal(std::string_view text, platform::TDateTime local_offset);

// A cookie's date as RFC 6265 (5.1.1) reads it: the text is cut into tokens at its
// delimiters, and the first token that is a time, a day of the month, a month name and a year
// gives each, in any order ("Fri Feb 13 11:56:27 GMT 2525" is a date in 2525). The result is
// UTC. False for a text that gives no complete, possible date at or after 1601.
bool ParseCookieDate(std::string_view text, platform::TDateTime& utc);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC value: the form cookies carry.
std::string FormatCookieDate(platform::TDateTime utc);

// UTC now.
platform::TDateTime UtcNow();

// Local time minus UTC now, as a day fraction. Raises EFailedToRetreiveTimeZoneInfo.
platform::TDateTime LocalUtcOffset();

// "+0100", "-0300", "+0000"; "GMT" for an offset of 0 when zone_is_gmt.
std::string FormatZoneOffset(platform::TDateTime offset, bool zone_is_gmt);

// "Sun, 6 Nov 1994 08:49:37 +0100": the value as given (local time), labelled with the current
// local offset.
std::string FormatInternetDate(platform::TDateTime value, bool zone_is_gmt);

}  // namespace proxytest
