/*
 * Checks how a list of header lines is searched, changed and wrapped, and how BreakLongText puts
 * line breaks into long text. A test fills a list line by line through ListOf or field by field
 * through StoreValue, then compares the complete contents through LinesOf, so a leftover
 * continuation line shows up as well as a wrong value. Several wrapped values are also read back
 * with LookupValue, which has to undo the wrapping. Options such as WrapWidth or JoinContinuations
 * are plain fields of a list and are set before the call they affect.
 */
#include "message/header_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {
namespace {

// Lines go in through Add rather than StoreValue, so a test can lay out continuation lines,
// duplicates and malformed lines itself.
THeaderList ListOf(const std::vector<std::string>& lines) {
  THeaderList list;
  for (const auto& line : lines)
    list.Add(line);
  return list;
}

// Copying into a vector lets one EXPECT_EQ compare count, order and text together. The parameter
// is the plain string list, so this serves header lists and the output of CollectValues alike.
std::vector<std::string> LinesOf(const platform::TStringList& list) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < list.Count(); ++i)
    lines.push_back(list[i]);
  return lines;
}

// The separator stands between items only: Repeat("word", 13, " ") has 13 * 4 + 12 = 64
// characters.
std::string Repeat(const std::string& item, int times, const std::string& separator) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += (i > 0 ? separator : "") + item;
  return text;
}

TEST(HeaderListTest, LooksUpWithoutRegardToCase) {
  THeaderList list = ListOf({"Content-Type: text/html", "Host: server"});
  EXPECT_EQ(list.LookupValue("content-type"), "text/html");
  EXPECT_EQ(list.LookupValue("Absent"), "");
  EXPECT_EQ(list.FindName("HOST"), 1);
  EXPECT_EQ(list.NameAt(0), "CONTENT-TYPE");
  // NameAt gives the upper-cased name until this is set, then the spelling stored in the line.
  list.ExactNameCase = true;
  EXPECT_EQ(list.NameAt(0), "Content-Type");
  // The list has two lines, so 2 is the first index past the end; an index outside the list gives
  // an empty value, not an error.
  EXPECT_EQ(list.ValueAt(2), "");
  EXPECT_EQ(list.ValueAt(-1), "");
}

TEST(HeaderListTest, NameIsNotTrimmed) {
  THeaderList list = ListOf({"Host : server", "no colon here"});
  // The blank before the colon stays part of the name, which is why "Host" finds nothing below.
  EXPECT_EQ(list.NameAt(0), "HOST ");
  EXPECT_EQ(list.FindName("Host"), -1);
  EXPECT_EQ(list.NameAt(1), "");
}

// A name matches the text before the first separator, whatever the separator is.
TEST(HeaderListTest, FindsNamesByTheTextBeforeTheFirstSeparator) {
  THeaderList list = ListOf({"Content-Lengthy: 1", "content-length:2", "X:Y: 3", "Content-Length",
                             "CONTENT-LENGTH: 4", ": empty name"});
  EXPECT_EQ(list.FindName("Content-Length"), 1);
  EXPECT_EQ(list.FindName("Content-Length", 2), 4);
  EXPECT_EQ(list.FindName("Content-Length", 5), -1);
  EXPECT_EQ(list.FindName("X"), 2);
  EXPECT_EQ(list.FindName("X:Y"), -1);
  EXPECT_EQ(list.FindName(""), 3);  // a line without a separator has the empty name
  EXPECT_EQ(list.FindName("", 4), 5);
  list.PairSeparator = "= ";
  EXPECT_EQ(list.FindName("Content-Length:2"), -1);
  EXPECT_EQ(list.FindName(""), 0);
  list.PairSeparator = "x ";  // a separator with a letter is searched in the upper-cased line
  EXPECT_EQ(list.FindName("Content-Length"), -1);
  EXPECT_EQ(list.FindName("X:Y: 3"), -1);
  EXPECT_EQ(list.FindName(""), 0);
}

// AddValue gives what StoreValue gives for a name the list does not hold.
TEST(HeaderListTest, AddValueAppendsAsStoreValueWouldForANewName) {
  const std::string long_value = Repeat("word", 30, ", ");
  // The empty value matters here: StoreValue adds no line for an empty value under a new name, so
  // AddValue must leave the list alone too.
  for (const std::string& value : {std::string("v  "), long_value, std::string()}) {
    THeaderList stored = ListOf({"A: 1"});
    THeaderList added = ListOf({"A: 1"});
    stored.StoreValue("X-New", value);
    added.AddValue("X-New", value);
    EXPECT_EQ(LinesOf(added), LinesOf(stored)) << value;
  }
}

TEST(HeaderListTest, JoinsContinuationLines) {
  THeaderList list = ListOf({"X-A: one", " two", "\ttwo-b", "", " not joined", "X-B: b"});
  // Each continuation's leading blank or tab becomes one space. The empty line ends the field, so
  // " not joined" stays out although it starts with a blank.
  EXPECT_EQ(list.LookupValue("X-A"), "one two two-b");
  list.JoinContinuations = false;
  EXPECT_EQ(list.LookupValue("X-A"), "one");
}

TEST(HeaderListTest, StoreValueReplacesAppendsAndDeletes) {
  THeaderList list = ListOf({"Accept: */*", "host: old", " cont", "Host: later"});
  // The first match is replaced in place together with its continuation, and takes the caller's
  // spelling of the name. The later duplicate is left as it was.
  list.StoreValue("Host", "server");
  EXPECT_EQ(LinesOf(list),
            (std::vector<std::string>{"Accept: */*", "Host: server", "Host: later"}));

  list.StoreValue("From", "me");
  EXPECT_EQ(list[3], "From: me");

  THeaderList second = ListOf({"Host: first", "\tcont", "Accept: x", "Host: second"});
  // An empty value deletes the first matching field and its continuation; the second Host
  // survives.
  second.StoreValue("Host", "");
  EXPECT_EQ(LinesOf(second), (std::vector<std::string>{"Accept: x", "Host: second"}));

  THeaderList none;
  none.StoreValue("Host", "");
  EXPECT_EQ(none.Count(), 0);
}

TEST(HeaderListTest, StoreValueWithoutWrappingKeepsContinuations) {
  THeaderList list = ListOf({"X: old", " cont"});
  // Without wrapping, only the field's own line is replaced. The new value of 149 characters stays
  // on one line, and the old continuation still follows it.
  list.WrapLongLines = false;
  list.StoreValue("X", Repeat("word", 30, " "));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], " cont");
}

TEST(HeaderListTest, WrapsTheListExample) {
  THeaderList list;
  std::string value;
  for (int i = 1; i <= 15; ++i)
    value += (i > 1 ? ", " : "") + platform::Format("item%.2d", i);
  // The break comes after a comma, and the blank behind that comma starts the next line. The first
  // line has 7 + 8 * 8 = 71 characters.
  list.StoreValue("X-List", value);
  EXPECT_EQ(LinesOf(list),
            (std::vector<std::string>{
                "X-List: item01, item02, item03, item04, item05, item06, item07, item08,",
                " item09, item10, item11, item12, item13, item14, item15"}));
  EXPECT_EQ(list.LookupValue("X-List"), value);
}

TEST(HeaderListTest, WrapsTheWordsExample) {
  THeaderList list;
  // The name, colon and blank take 9 characters and thirteen words take 64, which gives 73. A
  // fourteenth word would make 78 and already moves to the next line.
  list.StoreValue("X-Words", Repeat("word", 20, " "));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "X-Words: " + Repeat("word", 13, " "));
  EXPECT_EQ(list[0].size(), 73u);
  EXPECT_EQ(list[1], Repeat(" word", 7, ""));
}

TEST(HeaderListTest, WrapsAnUnbreakableValueAfterTheName) {
  THeaderList list;
  const std::string letters(100, 'a');
  // The value offers no place to break, so the only break is at the blank after the colon, and the
  // second line stays longer than the width.
  list.StoreValue("X-Nobreak", letters);
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"X-Nobreak:", " " + letters}));
  EXPECT_EQ(list.LookupValue("X-Nobreak"), letters);
}

TEST(HeaderListTest, ReplacingAWrappedLineDropsItsOldContinuations) {
  THeaderList list = ListOf({"A: a"});
  list.StoreValue("X-Words", Repeat("word", 20, " "));
  list.Add("B: b");
  list.StoreValue("X-Words", "short");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"A: a", "X-Words: short", "B: b"}));
}

TEST(HeaderListTest, NeverBreaksInsideQuotes) {
  THeaderList list;
  // The quoted part has 121 characters and many blanks, so it cannot fit the usual width and would
  // be split if blanks inside quotes counted as break points.
  const std::string quoted = "\"" + Repeat("in quotes", 12, " ") + "\"";
  list.StoreValue("X-Q", "a, " + quoted + ", b");
  ASSERT_GE(list.Count(), 2);
  bool found_whole = false;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list[i].find(quoted) != std::string::npos) found_whole = true;
  }
  EXPECT_TRUE(found_whole);
  EXPECT_EQ(list.LookupValue("X-Q"), "a, " + quoted + ", b");
}

TEST(HeaderListTest, MessageWidthKeepsOrdinaryValuesOnOneLine) {
  THeaderList list;
  // The whole line has 8 + 438 = 446 characters, well below this width.
  list.WrapWidth = 1024;
  const std::string value = Repeat("text/html", 40, ", ");
  list.StoreValue("Accept", value);
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"Accept: " + value}));
}

TEST(HeaderListTest, AnEmbeddedLineBreakSplitsTheValue) {
  THeaderList list;
  // The CRLF separates list lines and is stored in neither; the blank after it stays and marks the
  // second line as a continuation.
  list.StoreValue("X", "one\r\n two");
  EXPECT_EQ(LinesOf(list), (std::vector<std::string>{"X: one", " two"}));
  THeaderList bare;
  bare.StoreValue("X", "one\r\nY: two");
  EXPECT_EQ(LinesOf(bare), (std::vector<std::string>{"X: one", "Y: two"}));
}

// Lines around the width, of the characters the wrapping looks at: each comes out as the
// wrapping gives it, the short ones (taken whole without it) included.
TEST(HeaderListTest, WrapLineGivesWhatTheWrappingGives) {
  const std::string alphabet = "ab ,\t\"\r\n:";
  std::srand(11);
  THeaderList list;
  list.WrapWidth = 20;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 1 to 24, on both sides of the width of 20. The fixed seed repeats the same
    // texts on the same C library.
    std::string text(1 + std::rand() % 24, 'a');
    for (char& c : text)
      c = alphabet[std::rand() % alphabet.size()];
    // The expected lines come from the general route: insert breaks, then cut at each CRLF and
    // trim the right end. TakeToken removes what it returns from rest, which is what ends the
    // loop.
    std::string rest = BreakLongText(text, kHeaderBreak, kHeaderBreakChars, list.WrapWidth);
    std::vector<std::string> expected;
    while (!rest.empty())
      expected.push_back(platform::TrimRight(TakeToken(rest, "\r\n")));
    ASSERT_EQ(LinesOf(list.WrapLine(text)), expected) << "[" << text << "]";
  }
}

TEST(HeaderListTest, CollectValuesGivesOneValuePerLine) {
  THeaderList list = ListOf(
      {"WWW-Authenticate: Basic realm=\"a\"", "Server: s", "www-authenticate: Other x=1,", " y=2"});
  platform::TStringList values;
  // Two fields share the name in different case. Each gives its own entry, with its continuation
  // joined, rather than one merged value.
  list.CollectValues("WWW-Authenticate", &values);
  EXPECT_EQ(LinesOf(values), (std::vector<std::string>{"Basic realm=\"a\"", "Other x=1, y=2"}));
  list.CollectValues("WWW-Authenticate", nullptr);  // no destination: nothing happens
}

TEST(BreakLongTextTest, KeepsAnExistingBreak) {
  EXPECT_EQ(BreakLongText("a: b\r\n c", kHeaderBreak, kHeaderBreakChars, 78), "a: b\r\n c");
  EXPECT_EQ(BreakLongText("short, line", kHeaderBreak, kHeaderBreakChars, 78), "short, line");
  EXPECT_EQ(BreakLongText("", kHeaderBreak, kHeaderBreakChars, 78), "");
}

}  // namespace
}  // namespace proxytest
