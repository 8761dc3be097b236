#include "message/uri.h"

#include <gtest/gtest.h>

namespace proxytest {
namespace {

struct Parts {
  std::string protocol, user, password, host, port, path, document, query, fragment;
};

Parts PartsOf(const TURI& uri) {
  return {uri.ProtocolPart, uri.UserPart,     uri.PasswordPart, uri.HostPart,    uri.PortPart,
          uri.PathPart,     uri.DocumentPart, uri.QueryPart,    uri.FragmentPart};
}

void ExpectParts(const char* text, const Parts& expected) {
  const Parts actual = PartsOf(TURI(text));
  EXPECT_EQ(actual.protocol, expected.protocol) << text;
  EXPECT_EQ(actual.user, expected.user) << text;
  EXPECT_EQ(actual.password, expected.password) << text;
  EXPECT_EQ(actual.host, expected.host) << text;
  EXPECT_EQ(actual.port, expected.port) << text;
  EXPECT_EQ(actual.path, expected.path) << text;
  EXPECT_EQ(actual.document, expected.document) << text;
  EXPECT_EQ(actual.query, expected.query) << text;
  EXPECT_EQ(actual.fragment, expected.fragment) << text;
}

TEST(UriParseTest, Splits) {
  struct Case {
    const char* text;
    Parts parts;  // protocol, user, password, host, port, path, document, query, fragment
  };
  const Case cases[] = {
      {"http://server", {"http", "", "", "server", "", "/", "", "", ""}},
      {"http://user:pw@server:8080/dir/sub/page.php?a=1&b=2#top",
       {"http", "user", "pw", "server", "8080", "/dir/sub/", "page.php", "?a=1&b=2", "top"}},
      {"http://user@server/", {"http", "user", "", "server", "", "/", "", "", ""}},
      {"http://:pw@server/", {"http", "", "", "server", "", "/", "", "", ""}},
      {"/dir/page.php?x=1", {"", "", "", "", "", "/dir/", "page.php", "?x=1", ""}},
      {"page.php", {"", "", "", "", "", "", "page.php", "", ""}},
      {"http://server/a/b=c", {"http", "", "", "server", "", "/a/", "b", "=c", ""}},
      {"http://server/dir/page#frag", {"http", "", "", "server", "", "/dir/", "page", "", "frag"}},
      {"/dir/page#frag", {"", "", "", "", "", "/dir/", "page#frag", "", ""}},
      {"/dir/page?x=1#frag", {"", "", "", "", "", "/dir/", "page", "?x=1", "frag"}},
      {"/go?to=http://server/x", {"/go?to=http", "", "", "server", "", "/", "x", "", ""}},
      {"http:\\\\server\\dir\\page", {"http", "", "", "server", "", "/dir/", "page", "", ""}},
      {"https://host:port:x/p?q/r", {"https", "", "", "host", "port:x", "/", "p", "?q/r", ""}},
      {"http://server/a/b/?", {"http", "", "", "server", "", "/a/b/", "", "?", ""}},
      {"", {"", "", "", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases)
    ExpectParts(c.text, c.parts);
}

TEST(UriParseTest, KeepsTheSlashedTextAndForgetsEarlierParts) {
  TURI uri("http://user:pw@server:81/x?y#z");
  uri.ParseUri("http:\\\\other\\dir\\page");
  EXPECT_EQ(uri.UriText, "http://other/dir/page");
  EXPECT_EQ(uri.UserPart, "");
  EXPECT_EQ(uri.PortPart, "");
  EXPECT_EQ(uri.QueryPart, "");
  EXPECT_EQ(uri.FragmentPart, "");
}

TEST(UriComposeTest, PutsThePartsTogether) {
  TURI uri;
  uri.ProtocolPart = "http";
  uri.HostPart = "server";
  uri.PortPart = "80";
  uri.PathPart = "/";
  EXPECT_EQ(uri.ComposeUri({}), "http://server:80/");

  TURI full("http://user:pw@server/p?q=1#f");
  EXPECT_EQ(full.ComposeUri({upUserInfo, upFragment}), "http://user:pw@server/p?q=1#f");
  EXPECT_EQ(full.ComposeUri({upUserInfo}), "http://user:pw@server/p?q=1");
  EXPECT_EQ(full.ComposeUri({upFragment}), "http://server/p?q=1#f");
  TURI user_only("http://user@server/");
  EXPECT_EQ(user_only.ComposeUri({upUserInfo}), "http://user@server/");
}

TEST(UriComposeTest, RefusesAnEmptyProtocolThenAnEmptyHost) {
  TURI uri;
  try {
    uri.ComposeUri({});
    FAIL() << "no exception";
  } catch (const EURIException& e) {
    EXPECT_STREQ(e.what(), "Protocol field is empty");
  }
  uri.ProtocolPart = "http";
  try {
    uri.ComposeUri({});
    FAIL() << "no exception";
  } catch (const EURIException& e) {
    EXPECT_STREQ(e.what(), "Host field is empty");
  }
}

TEST(UriPlainTest, StoresTheFullFormAndReturnsThePlainOne) {
  TURI uri("http://user:pw@server/p?q=1#f");
  uri.UriText = "stale";
  EXPECT_EQ(uri.PlainUri(), "http://server/p?q=1");
  EXPECT_EQ(uri.UriText, "http://user:pw@server/p?q=1#f");

  TURI relative("/p");
  EXPECT_THROW(relative.PlainUri(), EURIException);
  EXPECT_EQ(relative.UriText, "/p");  // unchanged when composing fails
}

TEST(EscapeParamValueTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b?c", "a+b%3Fc"},
      {"\xE9", "%E9"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._~*+%&=/?#", "%2D%2E%5F%7E%2A%2B%25%26%3D%2F%3F%23"},
      {std::string("\x00\x0A", 2), "%00%0A"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(TURI::EscapeParamValue(text), expected);
}

}  // namespace
}  // namespace proxytest
