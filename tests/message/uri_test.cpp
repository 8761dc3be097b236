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
      // A protocol only where the text before "://" is a scheme; the authority ends at the
      // first "/", "?" or "#".
      {"/go?to=http://server/x", {"", "", "", "", "", "/", "go", "?to=http://server/x", ""}},
      {"http://host:8080?x=1", {"http", "", "", "host", "8080", "/", "", "?x=1", ""}},
      {"http://host#top", {"http", "", "", "host", "", "/", "", "", "top"}},
      {"http:\\\\server\\dir\\page", {"http", "", "", "server", "", "/dir/", "page", "", ""}},
      {"https://host:port:x/p?q/r", {"https", "", "", "host", "port:x", "/", "p", "?q/r", ""}},
      {"http://server/a/b/?", {"http", "", "", "server", "", "/a/b/", "", "?", ""}},
      {"", {"", "", "", "", "", "", "", "", ""}},
  };
  for (const auto& c : cases)
    ExpectParts(c.text, c.parts);
}

// References resolved against one base as RFC 3986 (5.4) resolves them, and what a request
// must never carry: a fragment, a raw blank, a query in the host.
TEST(UriResolveTest, ReferencesAgainstABase) {
  const TURI base("http://a:8080/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* target;  // protocol://[user@]host[:port] path document query
  } cases[] = {
      {"g", "http://a:8080/b/c/g"},
      {"./g", "http://a:8080/b/c/g"},
      {"g/", "http://a:8080/b/c/g/"},
      {"/g", "http://a:8080/g"},
      {"//g", "http://g/"},
      {"//g:81/x", "http://g:81/x"},
      {"?y", "http://a:8080/b/c/d;p?y"},
      {"g?y", "http://a:8080/b/c/g?y"},
      {"#s", "http://a:8080/b/c/d;p?q"},
      {"g#s", "http://a:8080/b/c/g"},
      {"", "http://a:8080/b/c/d;p?q"},
      {".", "http://a:8080/b/c/"},
      {"..", "http://a:8080/b/"},
      {"../..", "http://a:8080/"},
      {"../../../g", "http://a:8080/g"},
      {"/./g", "http://a:8080/g"},
      {"/../g", "http://a:8080/g"},
      {"g.", "http://a:8080/b/c/g."},
      {"..g", "http://a:8080/b/c/..g"},
      {"./g/.", "http://a:8080/b/c/g/"},
      {"g/../h", "http://a:8080/b/c/h"},
      {"http:g", "http://a:8080/b/c/g"},  // its own scheme without "//": relative
      {"https://other/x#frag", "https://other/x"},
      // A scheme only before the first "/", "?" or "#": this stays on the same host.
      {"data.cgi?next=http://other/", "http://a:8080/b/c/data.cgi?next=http://other/"},
      {"http://host:9?x=1", "http://host:9/?x=1"},
      {"ftp://files/x", "ftp://files/x"},
      {"data:text/plain,hi", "data:///text/plain,hi"},
      {"\\\\other\\x", "http://other/x"},
      // Blanks and control bytes: dropped at the ends, encoded inside.
      {"  /a b\tc?d e  ", "http://a:8080/a%20b%09c?d%20e"},
      {"/x\x01y", "http://a:8080/x%01y"},
      {"//u:pw@h/p", "http://u:pw@h/p"},
  };
  for (const Case& c : cases) {
    const TURI target = base.ResolveReference(c.reference);
    std::string text = target.ProtocolPart + "://";
    if (!target.UserPart.empty()) text += target.UserPart + ":" + target.PasswordPart + "@";
    text += target.HostPart + (target.PortPart.empty() ? "" : ":" + target.PortPart) +
            target.PathPart + target.DocumentPart + target.QueryPart;
    EXPECT_EQ(text, c.target) << c.reference;
    EXPECT_EQ(target.FragmentPart, "") << c.reference;
  }
}

TEST(UriResolveTest, BadHostsAndPortsAreInvalid) {
  const TURI base("http://a/");
  struct Case {
    const char* reference;
    const char* message;
    bool conversion;  // the integer conversion error rather than EURIException
  } cases[] = {
      {"http://a:65536/", "Port 65536 is outside 1 to 65535", false},
      {"http://a:0/", "Port 0 is outside 1 to 65535", false},
      {"http://a:18446744073709554744/", "Port 18446744073709554744 is outside 1 to 65535", false},
      {"http://a:80x/", "'80x' is not a valid integer value", true},
      {"http://a b/", "Host field contains a blank or control byte", false},
  };
  for (const Case& c : cases) {
    try {
      base.ResolveReference(c.reference);
      ADD_FAILURE() << c.reference << ": accepted";
    } catch (const EURIException& e) {
      EXPECT_FALSE(c.conversion) << c.reference;
      EXPECT_EQ(e.Message(), c.message) << c.reference;
    } catch (const platform::EConvertError& e) {
      EXPECT_TRUE(c.conversion) << c.reference;
      EXPECT_EQ(e.Message(), c.message) << c.reference;
    }
  }
  EXPECT_EQ(base.ResolveReference("http://a:65535/").PortPart, "65535");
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
