/*
 * Checks the conversion between date text and TDateTime in both directions. Reading goes in
 * stages: ParseInternetDate takes the date off the front of a string and leaves the zone there,
 * ParseZoneOffset turns the zone into a part of a day, and LocalUtcOffset moves the result to
 * local time. InternetDateToLocal covers the whole path and is compared with those stages run by
 * hand. Cookie dates have their own parser, which gives UTC and ignores the zone. Results that
 * depend on the process time zone are checked while a TimeZone object is in scope.
 */
#include "message/internet_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/text.h"
#include "tests/support/time_zone.h"

namespace proxytest {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;
using platform::TDateTime;

using test::TimeZone;

// TDateTime counts in days, so a second is 1/86400. Most comparisons allow a tenth of that, since
// sums of such fractions are not exact in a double.
constexpr double kOneSecond = 1.0 / 86400.0;
constexpr double kHour = 1.0 / 24.0;

// The date gives the whole days and the time a fraction, so noon adds 0.5.
TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

TEST(DayMonthNumberTest, ReadsAbbreviationsOnly) {
  // Numbers start at 1, with Sunday first. Case is ignored, and 0 means no match, which is also
  // the answer for a full name.
  EXPECT_EQ(DayNumber("SUN"), 1);
  EXPECT_EQ(DayNumber("sat"), 7);
  EXPECT_EQ(DayNumber("Sunday"), 0);
  EXPECT_EQ(MonthNumber("jan"), 1);
  EXPECT_EQ(MonthNumber("DEC"), 12);
  EXPECT_EQ(MonthNumber("November"), 0);
  EXPECT_EQ(MonthNumber(""), 0);
}

TEST(ParseInternetDateTest, ReadsAllThreeFormsAndLeavesTheZone) {
  struct Case {
    const char* text;
    TDateTime expected;
    // Null means the remainder is not checked, as for most refused texts; an empty text means
    // nothing may be left.
    const char* zone_left;
  };
  const TDateTime nov6 = At(1994, 11, 6, 8, 49, 37);
  // An expected 0 stands for a refused date. Two-digit years turn at 80: 79 gives 2079 and 80
  // gives 1980. An unreadable day becomes 1, as in "Nov x 1994", but an impossible day or hour
  // refuses the whole date.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6, "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6, "GMT"},
      {"Sun Nov  6 08:49:37 1994", nov6, ""},
      {"06 Nov 1994 08:49:37 GMT", nov6, "GMT"},
      {"  Sun, 06 Nov 1994 08:49:37 +0100  ", nov6, "+0100"},
      {"Sun, 06-Nov-2005 08:49:37 GMT", At(2005, 11, 6, 8, 49, 37), "GMT"},
      {"06 Nov 79", EncodeDate(2079, 11, 6), ""},
      {"06 Nov 80", EncodeDate(1980, 11, 6), ""},
      {"Nov x 1994", EncodeDate(1994, 11, 1), ""},
      {"06 November 1994 08:49:37 GMT", 0, nullptr},
      {"Sun, 06 Nov 1994 24:00:00 GMT", 0, nullptr},
      {"31 Apr 1994", 0, nullptr},
      {"29 Feb 1993", 0, nullptr},
      {"", 0, ""},
      {"garbage", 0, nullptr},
  };
  for (const auto& c : cases) {
    // The parser shortens its argument, so it gets a copy and the table text stays whole for the
    // failure message.
    std::string text = c.text;
    EXPECT_NEAR(ParseInternetDate(text), c.expected, kOneSecond / 10) << c.text;
    if (c.zone_left != nullptr) {
      EXPECT_EQ(text, c.zone_left) << c.text;
    }
  }
}

TEST(ParseZoneOffsetTest, Table) {
  // The form is a sign, two digits of hours and two of minutes: "+0530" is 5.5 hours. Hours from
  // 24 or minutes from 60 give 0, the same result as a zone name, so a caller cannot tell a bad
  // offset from UTC.
  const std::pair<const char*, TDateTime> cases[] = {
      {"+0100", kHour},
      {"-0300", -3 * kHour},
      {"+0530", 5.5 * kHour},
      {" +0100 trailing", kHour},
      {"+05:30", 0},
      {"GMT", 0},
      {"", 0},
      {"+2400", 0},
      {"+0160", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_NEAR(ParseZoneOffset(text), expected, kOneSecond / 10) << text;
  }
}

TEST(LocalUtcOffsetTest, FollowsTheTimeZone) {
  {
    TimeZone tz("UTC0");
    EXPECT_NEAR(LocalUtcOffset(), 0, kOneSecond / 10);
  }
  {
    // POSIX zone strings count hours west of Greenwich, so "CET-1" lies one hour east and gives a
    // positive offset, while "EST5" below gives minus five hours.
    TimeZone tz("CET-1");
    EXPECT_NEAR(LocalUtcOffset(), kHour, kOneSecond / 10);
  }
  {
    TimeZone tz("EST5");
    EXPECT_NEAR(LocalUtcOffset(), -5 * kHour, kOneSecond / 10);
  }
}

TEST(InternetDateToLocalTest, ConvertsThroughUtcToTheLocalZone) {
  const char* text = "Sun, 06 Nov 1994 08:49:37 +0100";
  {
    TimeZone tz("UTC0");
    // The zone is subtracted to reach UTC: 08:49:37 +0100 is 07:49:37, and -0230 below adds two
    // and a half hours to give 11:19:37.
    EXPECT_NEAR(InternetDateToLocal(text), At(1994, 11, 6, 7, 49, 37), kOneSecond / 10);
    EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 -0230"), At(1994, 11, 6, 11, 19, 37),
                kOneSecond / 10);
    // A zone name has no numeric offset, so the time is taken as UTC.
    EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 EST"), At(1994, 11, 6, 8, 49, 37),
                kOneSecond / 10);
    EXPECT_NEAR(InternetDateToLocal(""), 0, kOneSecond / 10);
  }
  {
    TimeZone tz("CET-1");
    EXPECT_NEAR(InternetDateToLocal(text), At(1994, 11, 6, 8, 49, 37), kOneSecond / 10);
    // An unreadable text is 0 shifted to local time.
    EXPECT_NEAR(InternetDateToLocal("unreadable"), kHour, kOneSecond / 10);
  }
}

// The general way a date is read: the parser, then the zone left behind it.
TDateTime ReadTheGeneralWay(const std::string& text) {
  std::string s = text;
  const TDateTime date = ParseInternetDate(s);
  // A numeric zone needs five characters, as "+0100" does; a shorter rest such as "GMT" counts as
  // offset 0.
  const TDateTime zone = s.size() >= 5 ? ParseZoneOffset(s) : 0;
  return date - zone + LocalUtcOffset();
}

// The usual "Www, DD Mmm YYYY HH:MM:SS GMT" is read in place; it must read exactly as the
// general parser reads it, also where that parser has its own rules.
TEST(InternetDateToLocalTest, TheUsualFormReadsAsTheGeneralParserReadsIt) {
  // With an offset other than zero, a path that left out the final shift to local time would show
  // a difference.
  TimeZone tz("CET-1");
  const char* texts[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT", "Fri, 18 Dec 2026 23:59:59 GMT",
      "Thu, 29 Feb 2024 00:00:00 GMT",
      "Wed, 29 Feb 2023 12:00:00 GMT",  // no such day
      "Mon, 01 Jan 0079 10:00:00 GMT",  // read as 2079
      "Mon, 01 Jan 0085 10:00:00 GMT",  // read as 1985
      "Mon, 01 Jan 1900 10:00:00 GMT",  // 1900 is "not a year" there
      "Mon, 01 Jan 2000 24:00:00 GMT",  // no such hour
      "Mon, 01 Jan 2000 10:60:00 GMT", "Tue, 1x Jan 2000 10:00:00 GMT",
      "Tue, 10 JAN 2000 10:00:00 GMT",  // other spellings, other shapes
      "tue, 10 Jan 2000 10:00:00 GMT", "Tue, 10 Jan 2000 10:00:00 UTC",
      "Tue, 10-Jan-2000 10:00:00 GMT", "Xyz, 10 Jan 2000 10:00:00 GMT",
  };
  for (const char* text : texts) {
    // EXPECT_EQ allows no tolerance, so both paths must arrive at the very same double, even for
    // refused dates.
    EXPECT_EQ(InternetDateToLocal(text), ReadTheGeneralWay(text)) << text;
  }
  std::srand(7);
  for (int i = 0; i < 2000; ++i) {
    // The ranges run past the valid ones on purpose: days 0 to 32, hours 0 to 25, minutes and
    // seconds 0 to 61. Accepted and refused dates both occur, in a short and a long month.
    const std::string text = platform::Format(
        "Sat, %02d %s %04d %02d:%02d:%02d GMT", std::rand() % 33, i % 2 ? "Feb" : "Dec",
        std::rand() % 2200, std::rand() % 26, std::rand() % 62, std::rand() % 62);
    ASSERT_EQ(InternetDateToLocal(text), ReadTheGeneralWay(text)) << text;
  }
}

TEST(FormatZoneOffsetTest, Table) {
  // The flag turns a zero offset into "GMT"; other offsets are written as numbers either way.
  EXPECT_EQ(FormatZoneOffset(0, true), "GMT");
  EXPECT_EQ(FormatZoneOffset(0, false), "+0000");
  EXPECT_EQ(FormatZoneOffset(kHour, true), "+0100");
  EXPECT_EQ(FormatZoneOffset(-3 * kHour, false), "-0300");
  EXPECT_EQ(FormatZoneOffset(5.5 * kHour, false), "+0530");
}

TEST(FormatInternetDateTest, LabelsTheValueWithTheLocalOffset) {
  const TDateTime value = At(1994, 11, 6, 8, 49, 37);
  {
    TimeZone tz("CET-1");
    // The clock time is not shifted: the value is taken as local time already, and only the label
    // follows the zone. The day has no leading zero.
    EXPECT_EQ(FormatInternetDate(value, false), "Sun, 6 Nov 1994 08:49:37 +0100");
  }
  {
    TimeZone tz("UTC0");
    EXPECT_EQ(FormatInternetDate(value, false), "Sun, 6 Nov 1994 08:49:37 +0000");
    EXPECT_EQ(FormatInternetDate(value, true), "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatInternetDate(At(2026, 1, 10, 0, 0, 5), false),
              "Sat, 10 Jan 2026 00:00:05 +0000");
  }
  {
    TimeZone tz("IST-5:30");
    EXPECT_EQ(FormatInternetDate(value, false), "Sun, 6 Nov 1994 08:49:37 +0530");
  }
  {
    // Angle brackets let a POSIX zone name contain a sign and digits. The 3 after them is the
    // offset, three hours west.
    TimeZone tz("<-03>3");
    EXPECT_EQ(FormatInternetDate(value, false), "Sun, 6 Nov 1994 08:49:37 -0300");
  }
}

TEST(InternetDateRoundTripTest, FormattedDateReadsBackUnderTheSameZone) {
  TimeZone tz("EST5");
  const TDateTime value = At(2005, 11, 6, 8, 49, 37);
  // The label -0500 leads to 13:49:37 UTC, and the local offset brings it back to 08:49:37.
  // Reading under another zone would give another clock time.
  EXPECT_NEAR(InternetDateToLocal(FormatInternetDate(value, false)), value, kOneSecond / 10);
}

}  // namespace
}  // namespace proxytest

namespace proxytest {
namespace {

// The cookie date algorithm takes the first time, day, month and year tokens wherever they
// stand, and refuses what gives no complete, possible date.
TEST(ParseCookieDateTest, TokensInAnyOrder) {
  // The numbers count only where valid is true. Two-digit years follow another rule than in
  // ParseInternetDate: 70 gives 1970 here.
  struct Case {
    const char* text;
    bool valid;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 1994, 11, 6, 8, 49, 37},
      {"Sun Nov  6 08:49:37 1994", true, 1994, 11, 6, 8, 49, 37},
      {"Fri Feb 13 11:56:27 GMT 2525", true, 2525, 2, 13, 11, 56, 27},
      {"13 february 2525 11:56:27", true, 2525, 2, 13, 11, 56, 27},
      {"Thu, 01-Jan-70 00:00:01 GMT", true, 1970, 1, 1, 0, 0, 1},
      {"Wed, 09 Jun 2021 10:18:14 +0100", true, 2021, 6, 9, 10, 18, 14},  // zone is ignored
      {"Mon, 1 Jan 2029 1:2:3", true, 2029, 1, 1, 1, 2, 3},
      {"not a date", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
      {"Sun, 06 Nov 1994", false, 0, 0, 0, 0, 0, 0},               // no time
      {"Sun, 31 Feb 2030 08:49:37 GMT", false, 0, 0, 0, 0, 0, 0},  // no such day
      {"Sun, 06 Nov 1600 08:49:37 GMT", false, 0, 0, 0, 0, 0, 0},  // before 1601
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0, 0, 0, 0, 0, 0},
      {"Sun, 06 Nov 12345 08:49:37 GMT", false, 0, 0, 0, 0, 0, 0},  // five-digit year
  };
  for (const Case& c : cases) {
    TDateTime utc = 0;
    EXPECT_EQ(ParseCookieDate(c.text, utc), c.valid) << c.text;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(
          utc, EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, c.second, 0))
          << c.text;
    }
  }
}

TEST(FormatCookieDateTest, ReadsBackAsTheSameDate) {
  const TDateTime value = EncodeDate(2525, 2, 13) + EncodeTime(11, 56, 27, 0);
  // The value is taken as UTC and written without a shift, so this test sets no time zone.
  EXPECT_EQ(FormatCookieDate(value), "Tue, 13 Feb 2525 11:56:27 GMT");
  TDateTime read = 0;
  ASSERT_TRUE(ParseCookieDate(FormatCookieDate(value), read));
  EXPECT_NEAR(read, value, 1.0 / 86400);
}

}  // namespace
}  // namespace proxytest
