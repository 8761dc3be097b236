#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/exception.h"
#include "platform/utc_offset.h"

namespace proxytest::platform {

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;

// Days from 1 January of year 1 to the given date, proleptic Gregorian.
int64_t DaysFromCivil(int year, int month, int day) {
  int64_t days = 0;
  const int y = year - 1;
  days = static_cast<int64_t>(y) * 365 + y / 4 - y / 100 + y / 400;
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += kBefore[month - 1];
  if (month > 2 && IsLeapYear(year)) days += 1;
  return days + day - 1;
}

const int64_t kDelphiEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) - kDelphiEpoch);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
           (kSecondsPerDay * 1000.0);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

TDateParts DecodeDate(TDateTime value) {
  int64_t days = static_cast<int64_t>(std::floor(value)) + kDelphiEpoch;  // days since 0001-01-01
  // Walk 400-, 100-, 4- and 1-year cycles.
  int year = 1;
  year += static_cast<int>(days / 146097) * 400;
  days %= 146097;
  int64_t centuries = days / 36524;
  if (centuries == 4) centuries = 3;
  year += static_cast<int>(centuries) * 100;
  days -= centuries * 36524;
  year += static_cast<int>(days / 1461) * 4;
  days %= 1461;
  int64_t years = days / 365;
  if (years == 4) years = 3;
  year += static_cast<int>(years);
  days -= years * 365;
  int month = 1;
  while (days >= DaysInMonth(year, month)) {
    days -= DaysInMonth(year, month);
    ++month;
  }
  return {year, month, static_cast<int>(days) + 1};
}

TTimeParts DecodeTime(TDateTime value) {
  const double fraction = value - std::floor(value);
  auto ms = static_cast<int64_t>(std::llround(fraction * kSecondsPerDay * 1000.0));
  if (ms >= 86400000) ms = 86399999;
  TTimeParts parts;
  parts.hour = static_cast<int>(ms / 3600000);
  parts.minute = static_cast<int>(ms / 60000 % 60);
  parts.second = static_cast<int>(ms / 1000 % 60);
  parts.millisecond = static_cast<int>(ms % 1000);
  return parts;
}

int DayOfWeek(TDateTime value) {
  // 30 December 1899 was a Saturday.
  const auto days = static_cast<int64_t>(std::floor(value));
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime UnixToDateTime(double unix_seconds) {
  return unix_seconds / kSecondsPerDay + kUnixEpochDays;
}

TDateTime NowUtc() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return UnixToDateTime(static_cast<double>(micro) / 1e6);
}

int64_t LocalUtcOffsetSeconds() {
  int64_t seconds = 0;
  return TryLocalUtcOffsetSeconds(seconds) ? seconds : 0;
}

bool TryLocalUtcOffsetSeconds(int64_t& seconds) {
  const time_t now = std::time(nullptr);
  return now != static_cast<time_t>(-1) && UtcOffsetAt(now, seconds);
}

TDateTime Now() {
  return NowUtc() + static_cast<double>(LocalUtcOffsetSeconds()) / kSecondsPerDay;
}

}  // namespace proxytest::platform
