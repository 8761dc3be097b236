#include <gtest/gtest.h>

#include <string>

#include "message/internet_date.h"

// Inputs the fuzz targets found, kept as plain tests so a fix stays fixed without a fuzzing run.
namespace proxytest {
namespace {

// A zone text shorter than "+hhmm" is no zone: it reads as 0 and must not throw out_of_range.
TEST(FuzzFindings, ShortZoneOffsetIsNoOffset) {
  for (const char* text : {"+", "+1", "-12", "+123", "  +1  ", "-0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseZoneOffset(text), 0);
  }
  EXPECT_DOUBLE_EQ(ParseZoneOffset("+0130"), 1.5 / 24);
  EXPECT_DOUBLE_EQ(ParseZoneOffset("-0200"), -2.0 / 24);
}

}  // namespace
}  // namespace proxytest
