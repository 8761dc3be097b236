#pragma once

#include <cstdint>

// Date-time values: days since 30 December 1899 as a double, the fraction being the time of day.
namespace proxytest::platform {

using TDateTime = double;

constexpr double kSecondsPerDay = 86400.0;

struct TDateParts {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct TTimeParts {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Returns false for an impossible date (month 0, 31 April, 29 February in a common year, ...).
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" for an impossible date.
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateParts DecodeDate(TDateTime value);
TTimeParts DecodeTime(TDateTime value);
// 1 is Sunday, 7 is Saturday.
int DayOfWeek(TDateTime value);

// The current local time, and the current UTC time.
TDateTime Now();
TDateTime NowUtc();
// Local time minus UTC now, in seconds (platform/utc_offset.h).
int64_t LocalUtcOffsetSeconds();
// The same, false when the operating system cannot say the local time zone.
bool TryLocalUtcOffsetSeconds(int64_t& seconds);

// Unix time (seconds since 1970-01-01 UTC) as a date, no zone applied.
TDateTime UnixToDateTime(double unix_seconds);

}  // namespace proxytest::platform
