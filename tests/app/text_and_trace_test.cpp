// Small pure helpers of the program: the memo's text decoding, the full stop of the error text,
// and the masking of credentials in the trace.
#include <gtest/gtest.h>

#include "app/error_report.h"
#include "app/reply_text.h"
#include "app/verbose_trace.h"

namespace proxytest {
namespace {

TEST(ReplyTextTest, Utf8KeptOtherwiseWindows1252) {
  struct Case {
    std::string body, shown;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\xC3\xA7\xC3\xA3o \xE2\x82\xAC", "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC"},
      {"a\xE7\xE3o", "a\xC3\xA7\xC3\xA3o"},
      {"\x80\x99\x9F", "\xE2\x82\xAC\xE2\x84\xA2\xC5\xB8"},
      // Bytes the code page leaves unused stay the C1 control of the same number.
      {"\x81", "\xC2\x81"},
      // Overlong, surrogate and cut sequences are no UTF-8: read as the code page.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xC3", "\xC3\x83"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyTextAsUtf8(c.body), c.shown) << c.body;
}

TEST(ErrorTextTest, FullStopAddedOnlyWhenMissing) {
  EXPECT_EQ(WithFullStop("HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found.");
  EXPECT_EQ(WithFullStop("Connection Closed Gracefully."), "Connection Closed Gracefully.");
  EXPECT_EQ(WithFullStop(""), ".");
  EXPECT_EQ(ErrorText(std::make_exception_ptr(std::runtime_error("Read timed out"))),
            "Read timed out.");
  EXPECT_EQ(ErrorText(std::make_exception_ptr(42)), "Unknown failure.");
}

TEST(VerboseTraceTest, CredentialValuesAreMasked) {
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Proxy-Authorization: Basic dmVrOnF6eA=="),
            "Proxy-Authorization: Basic ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("authorization:Basic dXNlcjpwYXNz"),
            "authorization: Basic ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Authorization: opaque"), "Authorization: ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Proxy-Authenticate: Basic realm=\"p\""),
            "Proxy-Authenticate: Basic realm=\"p\"");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Host: 127.0.0.1"), "Host: 127.0.0.1");
}

TEST(VerboseTraceTest, AccessTokenInTheQueryIsMasked) {
  const struct {
    const char* line;
    const char* shown;
  } rows[] = {
      {"GET http://h:80/p?autenticacao=7f3a&cod_empresa=T HTTP/1.1",
       "GET http://h:80/p?autenticacao=****&cod_empresa=T HTTP/1.1"},
      {"GET /p?x=1&autenticacao=7f3a HTTP/1.1", "GET /p?x=1&autenticacao=**** HTTP/1.1"},
      {"GET /p?xautenticacao=1 HTTP/1.1", "GET /p?xautenticacao=1 HTTP/1.1"},
      {"POST /p HTTP/1.0", "POST /p HTTP/1.0"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(TVerboseTrace::MaskAccessToken(row.line), row.shown);
}

}  // namespace
}  // namespace proxytest
