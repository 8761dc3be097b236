#include "http/body_sinks.h"

#include <gtest/gtest.h>

#include <string>

namespace proxytest {
namespace {

TEST(BodySinksTest, TextSinkRefusesToGrowPastItsLimit) {
  TTextBodySink sink(8);
  sink.WriteString("12345678");
  EXPECT_THROW(sink.WriteString("9"), ETextBodyTooLarge);
  EXPECT_EQ(sink.DataString(), "12345678");
  // A reservation ahead of the data stays within the limit.
  sink.SetSize(1 << 20);
  EXPECT_EQ(sink.Size(), 8);
}

TEST(BodySinksTest, DiscardSinkKeepsTheFirstPartAndCutsAtItsLimit) {
  TDiscardSink sink(4, 10, 60000);
  sink.WriteString("abcdef");
  sink.WriteString("ghij");
  EXPECT_EQ(sink.Kept(), "abcd");
  EXPECT_EQ(sink.Size(), 10);
  EXPECT_THROW(sink.WriteString("k"), EDiscardLimitReached);
  // A reader cutting back to an earlier size cuts the kept part too.
  sink.SetSize(2);
  EXPECT_EQ(sink.Kept(), "ab");
}

// A body that keeps dripping is cut once its time is up, however few bytes it has sent.
TEST(BodySinksTest, DiscardSinkCutsASlowBodyAtItsTime) {
  TDiscardSink sink(4, 1 << 20, 0);
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000000; ++i)
          sink.WriteString("x");
      },
      EDiscardLimitReached);
  EXPECT_LT(sink.Size(), 1 << 20);
}

}  // namespace
}  // namespace proxytest
