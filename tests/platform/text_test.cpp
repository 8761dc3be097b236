#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/string_list.h"

namespace proxytest::platform {
namespace {

TEST(StrToInt, AcceptsOnlyWholeIntegers) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt("-7"), -7);
  EXPECT_EQ(StrToInt("  3128"), 3128);
  EXPECT_EQ(StrToInt("$1F"), 31);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  for (const char* bad : {"", "abc", "12a", "42 ", "2147483648", "-", "1.5"}) {
    EXPECT_FALSE(TryStrToInt(bad).has_value()) << bad;
  }
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
}

// Overflow is found before a step would wrap the value: a text just beyond the range is no
// number, never the number it wraps round to.
TEST(StrToInt, OutOfRangeIsNotAnIntegerAtAnyWidth) {
  EXPECT_EQ(TryStrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(TryStrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TryStrToInt64("$7FFFFFFFFFFFFFFF"), INT64_MAX);
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "18446744073709551621",
                          "36893488147419103432", "$10000000000000005", "0x1FFFFFFFFFFFFFFFF",
                          "99999999999999999999999999"}) {
    EXPECT_FALSE(TryStrToInt64(bad).has_value()) << bad;
    EXPECT_FALSE(TryStrToInt(bad).has_value()) << bad;
  }
  // 2^64 + 3128, as a port text: the conversion error, not port 3128.
  try {
    StrToInt("18446744073709554744");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'18446744073709554744' is not a valid integer value");
  }
  EXPECT_FALSE(TryStrToInt("36893488147419103432").has_value());  // 2^65 + 200
  EXPECT_EQ(StrToIntDef("4294967301", -1), -1);                   // 2^32 + 5
}

TEST(Format, ZeroPaddedTwoDigits) {
  EXPECT_EQ(Format(" %.2d%.2d", 5, 30), " 0530");
  EXPECT_EQ(Format("%s, %d", "Sun", 6), "Sun, 6");
}

TEST(StringList, NameValueLookupIgnoresCase) {
  TStringList list;
  list.SetValue("autenticacao", "token");
  list.SetValue("cod_empresa", "TAVORIN");
  EXPECT_EQ(list.Text(), "autenticacao=token\r\ncod_empresa=TAVORIN\r\n");
  EXPECT_EQ(list.Values("COD_EMPRESA"), "TAVORIN");
  list.SetValue("Autenticacao", "");
  EXPECT_EQ(list.Count(), 1);
}

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  TStringList list;
  list.SetText("a\r\nb\nc\rd\r\n\r\ne");
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list[3], "d");
  EXPECT_EQ(list[4], "");
  EXPECT_EQ(list[5], "e");
}

TEST(StringList, SortedKeepsDuplicatesInInsertionOrder) {
  TStringList list;
  list.Sorted = true;
  int first = 1, second = 2;
  list.Add("b");
  list.Add("A", &first);
  list.Add("a", &second);
  EXPECT_EQ(list.Text(), "A\r\na\r\nb\r\n");
  EXPECT_EQ(list.Objects(1), &second);
}

}  // namespace
}  // namespace proxytest::platform
