#include <gtest/gtest.h>

#include <string>

#include "http/cookie_manager.h"
#include "message/internet_date.h"

// Inputs the fuzz targets found, kept as plain tests so a fix stays fixed without a fuzzing run.
namespace proxytest {
namespace {

using namespace std::string_literals;

// A zone text shorter than "+hhmm" is no zone: it reads as 0 and must not throw out_of_range.
TEST(FuzzFindings, ShortZoneOffsetIsNoOffset) {
  for (const char* text : {"+", "+1", "-12", "+123", "  +1  ", "-0"}) {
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

}  // namespace
}  // namespace proxytest
