#include "message/text_helpers.h"

#include <gtest/gtest.h>

#include <thread>

#include "message/system_helpers.h"

namespace proxytest {
namespace {

struct TakeTokenCase {
  std::string input;
  std::string delimiter;
  bool remove;
  bool case_sensitive;
  std::string token;
  std::string rest;
};

TEST(TakeTokenTest, CutsAtTheFirstDelimiter) {
  const TakeTokenCase cases[] = {
      {"a b c", " ", true, true, "a", "b c"},
      {"abc", " ", true, true, "abc", ""},
      {"a b c", " ", false, true, "a", "a b c"},
      {"x=1, y=2", ", ", true, true, "x=1", "y=2"},
      {"x, y", ",", true, true, "x", " y"},
      {"", " ", true, true, "", ""},
      {"keyXval", "x", true, true, "keyXval", ""},
      {"keyXval", "x", true, false, "key", "val"},
      {std::string("a\0b", 3), std::string(1, '\0'), true, true, "a", "b"},
  };
  for (const auto& c : cases) {
    std::string input = c.input;
    EXPECT_EQ(TakeToken(input, c.delimiter, c.remove, c.case_sensitive), c.token) << c.input;
    EXPECT_EQ(input, c.rest) << c.input;
  }
}

TEST(TextPosTest, IsOneBasedAndZeroWhenAbsent) {
  EXPECT_EQ(TextPos("b", "abc"), 2);
  EXPECT_EQ(TextPos("abc", "abc"), 1);
  EXPECT_EQ(TextPos("x", "abc"), 0);
  EXPECT_EQ(TextPos("B", "abc"), 0);  // case matters
  EXPECT_EQ(TextPos("", "abc"), 0);
  EXPECT_EQ(TextPos("abcd", "abc"), 0);
}

TEST(FindLastBeforeTest, SearchesBackwardFromStart) {
  EXPECT_EQ(FindLastBefore("/", "/a/b?c", 5), 3);
  EXPECT_EQ(FindLastBefore("/", "/a/b/c"), 5);
  EXPECT_EQ(FindLastBefore("/", "abc"), 0);
  EXPECT_EQ(FindLastBefore("/", "/abc", 0), 0);
  // A start past the last place the needle fits is lowered to it.
  EXPECT_EQ(FindLastBefore("bc", "abcbc", 99), 4);
  EXPECT_EQ(FindLastBefore("BC", "abcbc", 3), 2);  // without regard to case
}

TEST(IndexInListTest, ExactOrCaseInsensitive) {
  const std::vector<std::string> list = {"alpha", "Beta", "beta"};
  EXPECT_EQ(IndexInList("beta", list), 2);
  EXPECT_EQ(IndexInList("beta", list, false), 1);
  EXPECT_EQ(IndexInList("gamma", list, false), -1);
  platform::TStringList strings;
  strings.Add("One");
  strings.Add("two");
  EXPECT_EQ(IndexInList("TWO", strings, false), 1);
  EXPECT_EQ(IndexInList("TWO", strings), -1);
}

TEST(FindInMemoryTest, FindsTheFullMatch) {
  const std::string block = "xrxx\r\nend";
  EXPECT_EQ(FindInMemory("\r\n", block.data(), static_cast<int32_t>(block.size())), 5);
  EXPECT_EQ(FindInMemory("rx", block.data(), static_cast<int32_t>(block.size())), 2);
  // Only the first size bytes count.
  EXPECT_EQ(FindInMemory("end", block.data(), 8), 0);
  EXPECT_EQ(FindInMemory("longer than block", block.data(), 4), 0);
  EXPECT_EQ(FindInMemory("", block.data(), 4), 0);
  const char binary[] = {'a', '\0', 'b', '\0', 'c'};
  EXPECT_EQ(FindInMemory(std::string_view("\0c", 2), binary, 5), 4);
}

struct WildcardCase {
  std::string pattern;
  std::string text;
  bool case_sensitive;
  bool matches;
};

TEST(WildcardMatchTest, StarsStandForAnyRun) {
  const WildcardCase cases[] = {
      {"host.example", "host.example", true, true},
      {"host.example", "host.example.org", true, false},
      {"host.example.org", "host.example", true, false},
      {"", "", true, true},
      {"", "a", true, false},
      {"*", "", true, true},
      {"*", "anything", true, true},
      {"*.example", "www.example", true, true},
      {"*.example", "example", true, false},
      {"127.*", "127.0.0.1", true, true},
      {"a*c", "ac", true, true},
      {"a*c", "abcbc", true, true},
      {"a*c", "abcb", true, false},
      // The first star's guess must be undone when the rest fails to fit.
      {"*ab", "aab", true, true},
      {"*a*b*c*", "xaxbxcx", true, true},
      {"*a*b*c*", "xcxbxax", true, false},
      {"http://*/*.html", "http://h/dir/page.html", true, true},
      {"**", "ab", true, true},
      {"Host.*", "host.example", true, false},
      {"Host.*", "host.example", false, true},
      {"*.EXAMPLE", "www.example", false, true},
      // Only ASCII letters fold: the Latin-1 bytes 0xC9 and 0xE9 stay apart.
      {"\xC9", "\xE9", false, false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.case_sensitive), c.matches)
        << '"' << c.pattern << "\" ~ \"" << c.text << "\" case_sensitive " << c.case_sensitive;
  }
}

TEST(SystemHelpersTest, SmallerOfAndMainThread) {
  EXPECT_EQ(SmallerOf(3, 2), 2);
  EXPECT_EQ(SmallerOf(2, 3), 2);
  EXPECT_EQ(SmallerOf(-1, -1), -1);
  EXPECT_TRUE(IsMainThread());
  bool on_main = true;
  std::thread([&on_main] { on_main = IsMainThread(); }).join();
  EXPECT_FALSE(on_main);
}

}  // namespace
}  // namespace proxytest
