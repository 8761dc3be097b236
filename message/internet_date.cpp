#include "message/internet_date.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

using platform::TDateTime;

namespace {

// The names, fixed English whatever the locale; read without regard to case.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr uint32_t FoldLetter(char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

// Three bytes, letters upper-cased, in one number.
constexpr uint32_t Packed(std::string_view text) {
  return FoldLetter(text[0]) << 16 | FoldLetter(text[1]) << 8 | FoldLetter(text[2]);
}

// The reading tables: the names upper-cased and packed.
template <size_t N>
constexpr std::array<uint32_t, N> ReadingTable(const char* const (&names)[N]) {
  std::array<uint32_t, N> table{};
  for (size_t i = 0; i < N; ++i)
    table[i] = Packed(names[i]);
  return table;
}
constexpr auto kDayKeys = ReadingTable(kDayNames);
constexpr auto kMonthKeys = ReadingTable(kMonthNames);

// Every name has three letters, so no text of another length is one of them.
template <size_t N>
int NumberIn(const std::array<uint32_t, N>& keys, std::string_view text) {
  if (text.size() != 3) return 0;
  const uint32_t key = Packed(text);
  for (size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Two-digit years: below 80 is this century, 80 to 99 the last.
constexpr int kTwoDigitYearPivot = 80;
// What a piece that is not a year reads as; the asctime form has its time there.
constexpr int kNotAYear = 1900;

int FullYear(int year) {
  if (year < kTwoDigitYearPivot) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

void ReadDay(std::string& s, std::string_view delimiter, int& day) {
  day = platform::StrToIntDef(TakeToken(s, delimiter), 1);
  s = platform::TrimLeft(s);
}

void ReadMonth(std::string& s, std::string_view delimiter, int& month) {
  month = MonthNumber(TakeToken(s, delimiter));
  s = platform::TrimLeft(s);
}

// The year is held in 16 bits, as the date encoder of the original design takes it.
int ReadYear(std::string_view piece) {
  return static_cast<uint16_t>(platform::StrToIntDef(piece, kNotAYear));
}

// Reads "hh:mm:ss" and adds it to result; false for an impossible time.
bool AddTimeOfDay(std::string& s, TDateTime& result) {
  std::string piece = TakeToken(s, " ");
  const int hours = platform::StrToIntDef(TakeToken(piece, ":"), 0);
  const int minutes = platform::StrToIntDef(TakeToken(piece, ":"), 0);
  const int seconds = platform::StrToIntDef(TakeToken(piece, " "), 0);
  TDateTime time = 0;
  if (!platform::TryEncodeTime(hours, minutes, seconds, 0, time)) return false;
  result += time;
  return true;
}

TDateTime HoursMinutes(int hours, int minutes) {
  return hours / 24.0 + minutes / 1440.0;
}

// The two digits at text[at] as a number; -1 when they are not both digits.
int TwoDigits(std::string_view text, size_t at) {
  const auto digit = [&text](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (!digit(at) || !digit(at + 1)) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The form nearly every server sends, "Sun, 06 Nov 1994 08:49:37 GMT", read in place. Only
// text of exactly that shape with a valid date and time is taken (false otherwise, for the
// general parser), and it reads as the general parser reads it.
bool ReadRfc1123Gmt(std::string_view text, TDateTime& result) {
  constexpr std::string_view kShape = "Ddd, 00 Mmm 0000 00:00:00 GMT";
  if (text.size() != kShape.size() || text.substr(3, 2) != ", " || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      text.substr(25) != " GMT" || DayNumber(text.substr(0, 3)) == 0) {
    return false;
  }
  const int month = MonthNumber(text.substr(8, 3));
  const int day = TwoDigits(text, 5);
  const int high = TwoDigits(text, 12);
  const int low = TwoDigits(text, 14);
  const int hours = TwoDigits(text, 17);
  const int minutes = TwoDigits(text, 20);
  const int seconds = TwoDigits(text, 23);
  if (month == 0 || day < 0 || high < 0 || low < 0 || hours < 0 || minutes < 0 || seconds < 0) {
    return false;
  }
  // 1900 means "not a year" to the general parser, which then reads no time.
  const int year = high * 100 + low;
  if (year == kNotAYear) return false;
  TDateTime date = 0;
  TDateTime time = 0;
  if (!platform::TryEncodeDate(FullYear(year), month, day, date) ||
      !platform::TryEncodeTime(hours, minutes, seconds, 0, time)) {
    return false;
  }
  result = date + time;
  return true;
}

}  // namespace

int DayNumber(std::string_view text) {
  return NumberIn(kDayKeys, text);
}

int MonthNumber(std::string_view text) {
  return NumberIn(kMonthKeys, text);
}

TDateTime ParseInternetDate(std::string& s) {
  s = platform::Trim(s);
  if (s.empty()) return 0;

  if (DayNumber(std::string_view(s).substr(0, 3)) != 0) {
    TakeToken(s, " ");
    s = platform::TrimLeft(s);
  }

  const int32_t dash = TextPos("-", s);
  const std::string_view delimiter = dash > 1 && dash < TextPos(" ", s) ? "-" : " ";

  int day = 0;
  int month = 0;
  if (MonthNumber(TakeToken(s, delimiter, false)) != 0) {
    ReadMonth(s, delimiter, month);
    ReadDay(s, delimiter, day);
  } else {
    ReadDay(s, delimiter, day);
    ReadMonth(s, delimiter, month);
  }

  std::string piece = TakeToken(s, " ");
  int year = ReadYear(piece);
  if (year == kNotAYear) {
    year = ReadYear(s);
    s = piece;
  }
  TDateTime result = 0;
  if (!platform::TryEncodeDate(FullYear(year), month, day, result)) return 0;
  if (TextPos(":", s) > 0 && !AddTimeOfDay(s, result)) return 0;
  s = platform::TrimLeft(s);
  return result;
}

TDateTime ParseZoneOffset(std::string_view text) {
  const std::string zone = platform::Trim(text).substr(0, 5);
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return 0;
  // A zone shorter than "+hhmm" has missing digits, which read as no number.
  const auto digits = [&zone](size_t from) {
    return from < zone.size() ? std::string_view(zone).substr(from, 2) : std::string_view();
  };
  const auto hours = platform::TryStrToInt(digits(1));
  const auto minutes = platform::TryStrToInt(digits(3));
  if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) return 0;
  const TDateTime offset = HoursMinutes(*hours, *minutes);
  return zone[0] == '-' ? -offset : offset;
}

TDateTime InternetDateToLocal(std::string_view text) {
  return InternetDateToLocal(text, LocalUtcOffset());
}

TDateTime InternetDateToLocal(std::string_view text, TDateTime local_offset) {
  // An absent header reads as the date 0.
  if (text.empty()) return local_offset;
  TDateTime utc = 0;
  if (ReadRfc1123Gmt(text, utc)) return utc + local_offset;
  std::string s(text);
  TDateTime result = ParseInternetDate(s);
  const TDateTime zone = s.size() >= 5 ? ParseZoneOffset(s) : 0;
  // Subtracting the zone's offset gives UTC (a negative zone is behind UTC).
  result -= zone;
  return result + local_offset;
}

namespace {

// RFC 6265's delimiter: %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E.
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 1*2DIGIT at the front of text, or up to `most` digits; the count read, 0 when too few or too
// many. The value goes into value.
size_t ReadDigits(std::string_view text, size_t least, size_t most, int& value) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && IsDigit(text[n])) {
    if (++n > most) return 0;
    value = value * 10 + (text[n - 1] - '0');
  }
  return n >= least ? n : 0;
}

// time = hms-time ( non-digit *OCTET ); hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT.
bool ReadCookieTime(std::string_view token, int& hour, int& minute, int& second) {
  int* fields[] = {&hour, &minute, &second};
  for (int i = 0; i < 3; ++i) {
    const size_t n = ReadDigits(token, 1, 2, *fields[i]);
    if (n == 0) return false;
    token.remove_prefix(n);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return false;
      token.remove_prefix(1);
    }
  }
  return token.empty() || !IsDigit(token.front());
}

// day-of-month = 1*2DIGIT ( non-digit *OCTET ); year = 2*4DIGIT ( non-digit *OCTET ).
bool ReadCookieNumber(std::string_view token, size_t least, size_t most, int& value) {
  const size_t n = ReadDigits(token, least, most, value);
  return n > 0 && (n == token.size() || !IsDigit(token[n]));
}

}  // namespace

bool ParseCookieDate(std::string_view text, TDateTime& utc) {
  bool found_time = false;
  bool found_day = false;
  bool found_month = false;
  bool found_year = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int day = 0;
  int month = 0;
  int year = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[at])))
      ++at;
    size_t end = at;
    while (end < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[end])))
      ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    if (!found_time && ReadCookieTime(token, hour, minute, second)) {
      found_time = true;
    } else if (!found_day && ReadCookieNumber(token, 1, 2, day)) {
      found_day = true;
    } else if (!found_month && token.size() >= 3 && MonthNumber(token.substr(0, 3)) != 0) {
      month = MonthNumber(token.substr(0, 3));
      found_month = true;
    } else if (!found_year && ReadCookieNumber(token, 2, 4, year)) {
      found_year = true;
    }
  }
  if (!found_time || !found_day || !found_month || !found_year) return false;
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  constexpr int kFirstCookieYear = 1601;
  if (day < 1 || day > 31 || year < kFirstCookieYear || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  TDateTime date = 0;
  TDateTime time = 0;
  if (!platform::TryEncodeDate(year, month, day, date) ||
      !platform::TryEncodeTime(hour, minute, second, 0, time)) {
    return false;
  }
  utc = date + time;
  return true;
}

std::string FormatCookieDate(TDateTime utc) {
  const platform::TDateParts date = platform::DecodeDate(utc);
  const platform::TTimeParts time = platform::DecodeTime(utc);
  return platform::Format(
      "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", kDayNames[platform::DayOfWeek(utc) - 1], date.day,
      kMonthNames[date.month - 1], date.year, time.hour, time.minute, time.second);
}

TDateTime UtcNow() {
  return platform::NowUtc();
}

TDateTime LocalUtcOffset() {
  int64_t seconds = 0;
  if (!platform::TryLocalUtcOffsetSeconds(seconds)) throw EFailedToRetreiveTimeZoneInfo();
  // The bias in whole minutes, with UTC = local time + bias.
  const int64_t bias = -(seconds / 60);
  const int64_t magnitude = std::llabs(bias);
  const TDateTime offset =
      HoursMinutes(static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return bias > 0 ? -offset : offset;
}

std::string FormatZoneOffset(TDateTime offset, bool zone_is_gmt) {
  if (offset == 0 && zone_is_gmt) return "GMT";
  const platform::TTimeParts parts = platform::DecodeTime(std::fabs(offset));
  std::string text = platform::Format(" %.2d%.2d", parts.hour, parts.minute);
  text[0] = offset >= 0 ? '+' : '-';
  return text;
}

std::string FormatInternetDate(TDateTime value, bool zone_is_gmt) {
  const platform::TDateParts date = platform::DecodeDate(value);
  const platform::TTimeParts time = platform::DecodeTime(value);
  return platform::Format("%s, %d %s %d %.2d:%.2d:%.2d %s",
                          kDayNames[platform::DayOfWeek(value) - 1], date.day,
                          kMonthNames[date.month - 1], date.year, time.hour, time.minute,
                          time.second, FormatZoneOffset(LocalUtcOffset(), zone_is_gmt).c_str());
}

}  // namespace proxytest
