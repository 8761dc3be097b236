#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "message/base64.h"
#include "message/content_range.h"
#include "message/entity_header_info.h"
#include "message/proxy_connection_info.h"
#include "message/request_header_info.h"
#include "message/response_header_info.h"
#include "platform/exception.h"
#include "tests/support/time_zone.h"

namespace proxytest {
namespace {

using platform::TDateTime;

constexpr double kOneSecond = 1.0 / 86400.0;
constexpr double kHour = 1.0 / 24.0;
const char* const kDefaultUserAgent = "User-Agent: Mozilla/3.0 (compatible; HTTP Client Library)";

std::vector<std::string> LinesOf(const platform::TStringList& list) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < list.Count(); ++i)
    lines.push_back(list[i]);
  return lines;
}

using test::TimeZone;

class RequestWriteTest : public ::testing::Test {
 protected:
  RequestWriteTest() { request.Host = "server"; }
  std::vector<std::string> Written() {
    request.WriteToLines();
    return LinesOf(request.HeaderLines());
  }
  TRequestHeaderInfo request;
};

TEST_F(RequestWriteTest, FreshRequestWritesExactlyTheDefaultLines) {
  EXPECT_EQ(Written(), (std::vector<std::string>{"Content-Type: text/html", "Host: server",
                                                 "Accept: text/html, */*", kDefaultUserAgent}));
  request.SetContentLength(0);
  EXPECT_EQ(Written(), (std::vector<std::string>{"Content-Type: text/html", "Content-Length: 0",
                                                 "Host: server", "Accept: text/html, */*",
                                                 kDefaultUserAgent}));
}

TEST_F(RequestWriteTest, EveryPropertyInItsPlace) {
  TimeZone tz("UTC0");
  const TDateTime date = platform::EncodeDate(1994, 11, 6) + platform::EncodeTime(8, 49, 37, 0);
  request.Connection = "close";
  request.ContentVersion = "1";
  request.ContentEncoding = "gzip";
  request.ContentLanguage = "pt";
  request.SetContentLength(12);
  request.CacheControl = "no-cache";
  request.Date = date;
  request.Expires = date + 1;
  request.Pragma = "no-cache";
  request.ProxyConnection = "keep-alive";
  request.AcceptCharSet = "utf-8";
  request.AcceptEncoding = "identity";
  request.AcceptLanguage = "en";
  request.From = "me@example.invalid";
  request.Referer = "http://origin/";
  request.LastModified = date;
  request.ContentRangeStart = 0;
  request.ContentRangeEnd = 499;
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           "Connection: close",
                           "Content-Version: 1",
                           "Content-Encoding: gzip",
                           "Content-Language: pt",
                           "Content-Type: text/html",
                           "Content-Length: 12",
                           "Cache-control: no-cache",
                           "Date: Sun, 6 Nov 1994 08:49:37 +0000",
                           "Expires: Mon, 7 Nov 1994 08:49:37 +0000",
                           "Pragma: no-cache",
                           "Proxy-Connection: keep-alive",
                           "Host: server",
                           "Accept: text/html, */*",
                           "Accept-Charset: utf-8",
                           "Accept-Encoding: identity",
                           "Accept-Language: en",
                           "From: me@example.invalid",
                           "Referer: http://origin/",
                           kDefaultUserAgent,
                           "If-Modified-Since: Sun, 6 Nov 1994 08:49:37 +0000",
                           "Range: bytes=0-499",
                       }));
}

TEST_F(RequestWriteTest, CustomHeadersFollowTheEntityLines) {
  request.CustomHeaders().Add("X-Test: 1");
  request.CustomHeaders().Add("User-Agent: other");
  request.CustomHeaders().Add(" continued");
  // The custom user agent keeps its place but takes the property's value; replacing a line
  // drops its old continuation lines.
  EXPECT_EQ(Written(),
            (std::vector<std::string>{"Content-Type: text/html", "X-Test: 1", kDefaultUserAgent,
                                      "Host: server", "Accept: text/html, */*"}));
  EXPECT_EQ(request.CustomHeaders().Count(), 3);  // the caller's list is left as it was
}

TEST_F(RequestWriteTest, RangeForms) {
  const struct {
    uint32_t start, end;
    const char* line;
  } cases[] = {{500, 0, "Range: bytes=500-"}, {0, 499, "Range: bytes=0-499"}, {0, 0, nullptr}};
  for (const auto& c : cases) {
    request.ContentRangeStart = c.start;
    request.ContentRangeEnd = c.end;
    request.WriteToLines();
    if (c.line == nullptr) {
      EXPECT_EQ(request.HeaderLines().FindName("Range"), -1);
    } else {
      EXPECT_EQ(request.HeaderLines()[request.HeaderLines().FindName("Range")], c.line);
    }
  }
}

TEST_F(RequestWriteTest, BasicAuthenticationCreatesTheSchemeOnce) {
  request.Username = "user";
  request.Password = "pass";
  EXPECT_EQ(request.HeaderLines().FindName("Authorization"), -1);
  request.BasicAuthentication = true;
  request.WriteToLines();
  const std::string expected = "Basic " + EncodeText<TEncoderMIME>("user:pass");
  EXPECT_EQ(request.HeaderLines().LookupValue("Authorization"), expected);
  ASSERT_NE(request.CurrentAuth, nullptr);
  EXPECT_EQ(request.HeaderLines().Strings(request.HeaderLines().Count() - 1),
            "Authorization: " + expected);

  request.Password = "changed";
  request.WriteToLines();
  EXPECT_EQ(request.HeaderLines().LookupValue("Authorization"), expected);

  // The reset keeps the scheme; only the flag goes back.
  request.ResetToDefaults();
  EXPECT_FALSE(request.BasicAuthentication);
  EXPECT_NE(request.CurrentAuth, nullptr);
}

TEST_F(RequestWriteTest, NoAuthorizationWithoutSchemeOrFlag) {
  request.Username = "user";
  request.WriteToLines();
  EXPECT_EQ(request.HeaderLines().FindName("Authorization"), -1);
  EXPECT_EQ(request.CurrentAuth, nullptr);
}

TEST(RequestReadTest, ReadsItsLinesAndTheRange) {
  TimeZone tz("UTC0");
  TRequestHeaderInfo request;
  request.HeaderLines().SetText(
      "Accept: a\r\nAccept-Charset: c\r\nAccept-Encoding: e\r\nAccept-Language: l\r\n"
      "Host: h\r\nFrom: f\r\nReferer: r\r\nUser-Agent: u\r\nRange: bytes=10-x\r\n"
      "Content-Length: 7\r\n");
  request.ReadFromLines();
  EXPECT_EQ(request.Accept, "a");
  EXPECT_EQ(request.AcceptCharSet, "c");
  EXPECT_EQ(request.AcceptEncoding, "e");
  EXPECT_EQ(request.AcceptLanguage, "l");
  EXPECT_EQ(request.Host, "h");
  EXPECT_EQ(request.From, "f");
  EXPECT_EQ(request.Referer, "r");
  EXPECT_EQ(request.UserAgent, "u");
  EXPECT_EQ(request.ContentRangeStart, 10u);
  EXPECT_EQ(request.ContentRangeEnd, 0u);
  EXPECT_EQ(request.ContentLength(), 7);
  EXPECT_EQ(request.ContentType, "");
}

TEST(ResponseReadTest, ContentLength) {
  const std::pair<const char*, int32_t> cases[] = {
      {"Content-Length: abc", -1}, {"Content-Length:  42 ", 42}, {"Server: x", -1}};
  for (const auto& [line, expected] : cases) {
    TResponseHeaderInfo response;
    response.HeaderLines().Add(line);
    response.ReadFromLines();
    EXPECT_EQ(response.ContentLength(), expected) << line;
    EXPECT_EQ(response.LengthKnown, expected >= 0) << line;
  }
}

TEST(ResponseReadTest, ExpiresAsSecondsOrDate) {
  TimeZone tz("CET-1");
  const struct {
    const char* value;
    std::optional<double> seconds_from_now;  // empty: the value for an unreadable date
  } cases[] = {{"0", 0}, {"3600", 3600}, {"-1", std::nullopt}};
  for (const auto& c : cases) {
    TResponseHeaderInfo response;
    response.HeaderLines().Add(std::string("Expires: ") + c.value);
    const TDateTime before = platform::Now();
    response.ReadFromLines();
    const TDateTime after = platform::Now();
    if (c.seconds_from_now) {
      EXPECT_GE(response.Expires, before + *c.seconds_from_now * kOneSecond - kOneSecond)
          << c.value;
      EXPECT_LE(response.Expires, after + *c.seconds_from_now * kOneSecond + kOneSecond) << c.value;
    } else {
      EXPECT_NEAR(response.Expires, kHour, kOneSecond / 10) << c.value;
    }
  }
}

TEST(ResponseReadTest, DatesConvertToLocalTime) {
  TimeZone tz("CET-1");
  TResponseHeaderInfo response;
  response.HeaderLines().SetText(
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nLast-Modified: Sun, 06 Nov 1994 07:00:00 GMT\r\n");
  response.ReadFromLines();
  const TDateTime nov6 = platform::EncodeDate(1994, 11, 6);
  EXPECT_NEAR(response.Date, nov6 + platform::EncodeTime(9, 49, 37, 0), kOneSecond / 10);
  EXPECT_NEAR(response.LastModified, nov6 + platform::EncodeTime(8, 0, 0, 0), kOneSecond / 10);
  // Absent Expires: the bare local offset.
  EXPECT_NEAR(response.Expires, kHour, kOneSecond / 10);
}

TEST(ResponseReadTest, ContentRangeIsReadAsRfc9110Defines) {
  const struct Case {
    std::string value;
    TContentRangeKind kind;
    uint64_t start, end;
    int64_t complete;
  } cases[] = {
      {"bytes 0-499/1234", crRange, 0, 499, 1234},
      {"bytes 500-999/*", crRange, 500, 999, -1},
      {"bytes */1234", crUnsatisfied, 0, 0, 1234},
      {"bytes 4294967296-6442450943/8589934592", crRange, 4294967296u, 6442450943u, 8589934592},
      {"bytes 7-7/8", crRange, 7, 7, 8},
      {"", crInvalid, 0, 0, -1},
      {"bytes", crInvalid, 0, 0, -1},
      {"bytes 0-499", crInvalid, 0, 0, -1},
      {"bytes 500-499/1234", crInvalid, 0, 0, -1},
      {"bytes 0-499/499", crInvalid, 0, 0, -1},
      {"bytes 0-499/12a", crInvalid, 0, 0, -1},
      {"bytes  0-499/1234", crInvalid, 0, 0, -1},
      {"bytes +0-499/1234", crInvalid, 0, 0, -1},
      {"by(tes 0-499/1234", crInvalid, 0, 0, -1},
  };
  for (const Case& c : cases) {
    TResponseHeaderInfo response;
    response.HeaderLines().Add("Content-Range: " + c.value);
    response.HeaderLines().Add("Location: /x");
    response.HeaderLines().Add("Content-Type: text/plain");
    response.ReadFromLines();  // never raises
    EXPECT_EQ(ReadContentRange(response.HeaderLines()).kind, c.kind) << c.value;
    EXPECT_EQ(response.ContentRangeStart, c.start) << c.value;
    EXPECT_EQ(response.ContentRangeEnd, c.end) << c.value;
    EXPECT_EQ(response.ContentRangeCompleteLength, c.complete) << c.value;
    EXPECT_EQ(response.Location, "/x") << c.value;  // the rest is read all the same
    EXPECT_EQ(response.ContentType, "text/plain") << c.value;
  }
}

TEST(ResponseReadTest, ChallengesAndNamedValues) {
  TResponseHeaderInfo response;
  response.HeaderLines().SetText(
      "WWW-Authenticate: Basic realm=\"a\"\r\nServer: srv\r\nLocation: http://x/\r\n"
      "Proxy-Connection: close\r\nWWW-Authenticate: Other b\r\n"
      "Proxy-Authenticate: Basic realm=\"p\"\r\n");
  response.ReadFromLines();
  EXPECT_EQ(LinesOf(response.WWWAuthenticate()),
            (std::vector<std::string>{"Basic realm=\"a\"", "Other b"}));
  EXPECT_EQ(LinesOf(response.ProxyAuthenticate()), (std::vector<std::string>{"Basic realm=\"p\""}));
  EXPECT_EQ(response.Server, "srv");
  EXPECT_EQ(response.Location, "http://x/");
  EXPECT_EQ(response.ProxyConnection, "close");

  response.ResetToDefaults();
  EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(response.ProxyAuthenticate().Count(), 0);
  EXPECT_EQ(response.Server, "");
  EXPECT_EQ(response.Location, "");
  EXPECT_EQ(response.ProxyConnection, "close");
  EXPECT_EQ(response.HeaderLines().Count(), 0);
}

TEST(EntityResetTest, KeepsCacheControlPragmaAndCustomHeaders) {
  TEntityHeaderInfo entity;
  EXPECT_EQ(entity.ContentType, "text/html");
  EXPECT_EQ(entity.ContentLength(), -1);
  EXPECT_EQ(entity.HeaderLines().WrapWidth, 1024);
  EXPECT_EQ(entity.CustomHeaders().WrapWidth, 78);
  entity.CacheControl = "no-cache";
  entity.Pragma = "no-cache";
  entity.CustomHeaders().Add("X: 1");
  entity.SetContentLength(5);
  entity.ContentType = "text/plain";
  entity.Date = 1;
  entity.HeaderLines().Add("A: b");
  entity.ResetToDefaults();
  EXPECT_EQ(entity.ContentType, "text/html");
  EXPECT_EQ(entity.ContentLength(), -1);
  EXPECT_TRUE(entity.LengthKnown);  // the reset does not touch it
  EXPECT_EQ(entity.Date, 0);
  EXPECT_EQ(entity.HeaderLines().Count(), 0);
  EXPECT_EQ(entity.CacheControl, "no-cache");
  EXPECT_EQ(entity.Pragma, "no-cache");
  EXPECT_EQ(entity.CustomHeaders().Count(), 1);
}

TEST(HeaderCopyTest, RequestToRequestCopiesRequestValuesOnly) {
  TRequestHeaderInfo source;
  source.UserAgent = "agent";
  source.Username = "user";
  source.BasicAuthentication = true;
  source.ContentType = "text/plain";
  source.Host = "server";
  source.ProxyConnection = "keep-alive";
  source.HeaderLines().Add("A: b");
  TRequestHeaderInfo destination;
  destination.Assign(source);
  EXPECT_EQ(destination.UserAgent, "agent");
  EXPECT_EQ(destination.Username, "user");
  EXPECT_TRUE(destination.BasicAuthentication);
  EXPECT_EQ(destination.ContentType, "text/html");
  EXPECT_EQ(destination.Host, "");
  EXPECT_EQ(destination.ProxyConnection, "");
  EXPECT_EQ(destination.HeaderLines().Count(), 0);
}

TEST(HeaderCopyTest, EntityValuesToOtherEntities) {
  TResponseHeaderInfo source;
  source.ContentType = "text/plain";
  source.SetContentLength(9);
  source.ContentRangeEnd = 8;
  source.HeaderLines().Add("A: b");
  source.Connection = "close";
  source.CacheControl = "no-cache";
  source.Server = "srv";
  TEntityHeaderInfo entity;
  entity.Assign(source);
  EXPECT_EQ(entity.ContentType, "text/plain");
  EXPECT_EQ(entity.ContentLength(), 9);
  EXPECT_FALSE(entity.LengthKnown);  // the field only
  EXPECT_EQ(entity.ContentRangeEnd, 8u);
  EXPECT_EQ(LinesOf(entity.HeaderLines()), (std::vector<std::string>{"A: b"}));
  EXPECT_EQ(entity.Connection, "");
  EXPECT_EQ(entity.CacheControl, "");

  TRequestHeaderInfo request;
  request.ContentType = "text/plain";
  TResponseHeaderInfo response;
  response.Assign(request);
  EXPECT_EQ(response.ContentType, "text/plain");
  EXPECT_EQ(response.Server, "");
}

TEST(HeaderCopyTest, UnrelatedPairsRaiseTheAssignmentError) {
  TProxyConnectionInfo proxy;
  TRequestHeaderInfo request;
  try {
    proxy.Assign(request);
    FAIL() << "no exception";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TRequestHeaderInfo to a TProxyConnectionInfo.");
  }
  EXPECT_THROW(request.Assign(proxy), platform::EConvertError);
}

TEST(ProxyConnectionInfoTest, WritesBasicCredentialsWhenAsked) {
  TProxyConnectionInfo proxy;
  THeaderList lines;
  proxy.ProxyUsername = "user";
  proxy.ProxyPassword = "pass";
  proxy.WriteToLines(lines);
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(proxy.ProxyAuth, nullptr);

  proxy.BasicAuthentication = true;
  proxy.WriteToLines(lines);
  EXPECT_EQ(LinesOf(lines), (std::vector<std::string>{"Proxy-Authorization: Basic dXNlcjpwYXNz"}));
  EXPECT_NE(proxy.ProxyAuth, nullptr);
}

TEST(ProxyConnectionInfoTest, ServerOrPortChangeReleasesTheScheme) {
  TProxyConnectionInfo proxy;
  proxy.SetProxyServer("Proxy.Local");
  proxy.SetProxyPort(3128);
  proxy.ProxyAuth = std::make_unique<TBasicAuthentication>();
  proxy.SetProxyServer("proxy.local");
  proxy.SetProxyPort(3128);
  proxy.ProxyUsername = "other";
  proxy.ProxyPassword = "other";
  proxy.BasicAuthentication = true;
  EXPECT_NE(proxy.ProxyAuth, nullptr);
  EXPECT_EQ(proxy.ProxyServer(), "proxy.local");

  proxy.SetProxyServer("other.local");
  EXPECT_EQ(proxy.ProxyAuth, nullptr);
  proxy.ProxyAuth = std::make_unique<TBasicAuthentication>();
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.ProxyAuth, nullptr);
}

TEST(ProxyConnectionInfoTest, ResetAndCopy) {
  TProxyConnectionInfo source;
  source.SetProxyServer("proxy");
  source.SetProxyPort(3128);
  source.ProxyUsername = "u";
  source.ProxyPassword = "p";
  source.BasicAuthentication = true;

  TProxyConnectionInfo destination;
  destination.ProxyAuth = std::make_unique<TBasicAuthentication>();
  destination.Assign(source);
  EXPECT_EQ(destination.ProxyServer(), "proxy");
  EXPECT_EQ(destination.ProxyPort(), 3128);
  EXPECT_EQ(destination.ProxyUsername, "u");
  EXPECT_EQ(destination.ProxyPassword, "p");
  EXPECT_TRUE(destination.BasicAuthentication);
  EXPECT_NE(destination.ProxyAuth, nullptr);  // stored directly: the scheme stays

  destination.ResetToDefaults();
  EXPECT_EQ(destination.ProxyServer(), "");
  EXPECT_EQ(destination.ProxyPort(), 0);
  EXPECT_EQ(destination.ProxyUsername, "");
  EXPECT_TRUE(destination.BasicAuthentication);
  EXPECT_NE(destination.ProxyAuth, nullptr);
}

}  // namespace
}  // namespace proxytest
