#include <gtest/gtest.h>

#include <string>

#include "http/cookie_manager.h"
#include "message/internet_date.h"
#include "message/uri.h"
#include "platform/date_time.h"

// Inputs the fuzz targets found, kept as plain tests so a fix stays fixed without a fuzzing run.
namespace proxytest {
namespace {

using namespace std::string_literals;

// A zone text whose hour or minute digits are missing reads as 0 and must not throw
// out_of_range; a lone minute digit still reads as minutes ("+123" is 12:03).
TEST(FuzzFindings, ShortZoneOffsetIsNoOffset) {
  EXPECT_DOUBLE_EQ(ParseZoneOffset("+123"), (12 + 3.0 / 60) / 24);
  for (const char* text : {"+", "+1", "-12", "  +1  ", "-0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseZoneOffset(text), 0);
  }
  EXPECT_DOUBLE_EQ(ParseZoneOffset("+0130"), 1.5 / 24);
  EXPECT_DOUBLE_EQ(ParseZoneOffset("-0200"), -2.0 / 24);
}

// An expiry whose zone is a "+" followed by NUL bytes, as a server may send it in a
// "Set-cookie" line: reading it must neither throw out_of_range nor fail the reply.
TEST(FuzzFindings, ExpiryWithAZoneOfNulBytes) {
  const std::string expiry = "S}n, 4 \0\0+\0\0\0\0\0\0\0\0\0 Ma\0\0\0\0\0\0\0\009:84:37 GMT"s;
  EXPECT_NO_THROW(InternetDateToLocal(expiry));
  TCookieManager manager;
  EXPECT_NO_THROW(manager.StoreCookie("a=1; expires=" + expiry, "example.net", "/"));
  EXPECT_NO_THROW(manager.StoreCookie2("a=1; expires=" + expiry, "example.net", "/"));
}

// A Max-Age far beyond any date must not overflow the date arithmetic (undefined behaviour,
// reported under UBSan) nor write an expiry that reads back as a date in the past.
TEST(FuzzFindings, HugeMaxAgeKeepsTheCookie) {
  TCookieManager manager;
  manager.StoreCookie("a=1; Max-Age=604444441444444444", "example.net", "/");
  ASSERT_EQ(manager.StoredCookies().Count(), 1);
  const auto* cookie = static_cast<TNetscapeCookie*>(manager.StoredCookies().Items(0));
  EXPECT_GT(InternetDateToLocal(cookie->ExpiryText), platform::Now()) << cookie->ExpiryText;
  EXPECT_EQ(manager.BuildCookieHeader(TURI("http://example.net/"), false), "a=1");
}

}  // namespace
}  // namespace proxytest
