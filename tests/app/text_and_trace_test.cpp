// Small pure helpers of the program: the memo's text decoding, the full stop of the error text,
// and the masking of credentials in the trace.
#include <gtest/gtest.h>

#include "app/error_report.h"
#include "app/reply_text.h"
#include "app/verbose_trace.h"

#include <sstream>

#include "http/http_client.h"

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
      // Bytes the code page leaves unused are marked, not passed off as C1 controls.
      {"\x81\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      // Overlong, surrogate and cut sequences are no UTF-8: read as the code page.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xC3", "\xC3\x83"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyTextAsUtf8(c.body), c.shown) << c.body;
}

// What the memo shows for each declaration: the declared charset when this system knows it,
// with U+FFFD for every byte that does not fit; the guess when none or an unknown one is named.
TEST(ReplyTextTest, DeclaredCharsetDecidesTheMemoText) {
  const std::string latin = "a\xE7\xE3o \xA4";  // "ação" and the byte that differs in -15
  struct Case {
    const char* content_type;
    std::string body;
    std::string shown;
  } cases[] = {
      // None declared: the guess.
      {"", "a\xE7\xE3o \x80", "ação €"},
      {"text/plain", "a\xC3\xA7\xC3\xA3o", "ação"},
      {"text/html; format=flowed", "\x93ok\x94", "“ok”"},
      {"text/plain; charset=", "a\xE7", "aç"},
      // Declared ones.
      {"text/plain; charset=utf-8", "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC", "ação €"},
      {"text/html; charset=ISO-8859-1", latin, "ação ¤"},
      {"text/plain; charset=ISO-8859-15", latin, "ação €"},
      {"text/plain; charset=windows-1252", "\x80\x99\x9F \x81", "€™Ÿ \uFFFD"},
      {"text/plain; charset=KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"text/plain;CHARSET = \"koi8-r\" ; format=fixed", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      // Unknown names, and names that would be conversion options: the guess.
      {"text/plain; charset=x-no-such-charset", "a\xE7\xE3o", "ação"},
      {"text/plain; charset=UTF-8//IGNORE", "a\xE7\xE3o", "ação"},
      {"text/plain; charset=\"ISO-8859-1,UTF-8\"", "a\xE7", "aç"},
      // Wrong declarations: what does not fit is marked, never dropped or reinterpreted.
      {"text/plain; charset=UTF-8", "a\xE7\xE3o", "a\uFFFD\uFFFDo"},
      {"text/plain; charset=us-ascii", "caf\xE9!", "caf\uFFFD!"},
      {"text/plain; charset=utf-8", "ab\xE2\x82", "ab\uFFFD"},
      {"text/plain; charset=ISO-8859-1", "a\xC3\xA7", "aÃ§"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyTextAsUtf8(c.body, c.content_type), c.shown) << c.content_type;
  }

  // Longer than one conversion chunk.
  std::string koi8(10000, '\xF0');
  std::string shown;
  for (int i = 0; i < 10000; ++i)
    shown += "П";
  EXPECT_EQ(ReplyTextAsUtf8(koi8 + "\xFF", "text/plain; charset=koi8-r"), shown + "Ъ");
}

TEST(ReplyTextTest, CharsetParameterIsFoundAndUnquoted) {
  EXPECT_EQ(DeclaredCharset("text/plain; charset=utf-8"), "utf-8");
  EXPECT_EQ(DeclaredCharset("text/plain;format=flowed;Charset=\"KOI8-R\""), "KOI8-R");
  EXPECT_EQ(DeclaredCharset("text/plain; charset=\"a\\\"b\""), "a\"b");
  EXPECT_EQ(DeclaredCharset("text/plain; xcharset=utf-8"), "");
  EXPECT_EQ(DeclaredCharset("text/plain"), "");
  EXPECT_EQ(DeclaredCharset(""), "");
  EXPECT_EQ(DecodeToUtf8("x", "no-such-charset"), std::nullopt);
  EXPECT_EQ(DecodeToUtf8("x", ""), std::nullopt);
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
  // Every scheme's answer and the handshake blobs of challenges: the scheme shows, no token.
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Proxy-Authorization: NTLM TlRMTVNTUAADAAAA"),
            "Proxy-Authorization: NTLM ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Authorization: Negotiate YIIC"),
            "Authorization: Negotiate ****");
  EXPECT_EQ(
      TVerboseTrace::MaskCredentials("Proxy-Authorization: Digest username=\"u\", response=\"0a\""),
      "Proxy-Authorization: Digest ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA"),
            "Proxy-Authenticate: NTLM ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("WWW-Authenticate: Negotiate oYG3MIG0"),
            "WWW-Authenticate: Negotiate ****");
  EXPECT_EQ(TVerboseTrace::MaskCredentials("Proxy-Authenticate: NTLM"), "Proxy-Authenticate: NTLM");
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

// The trace shows the heads the stack reports, masked, each ended by its own line; a step that
// ends shows its time.
TEST(VerboseTraceTest, HeadsComeFromTheStacksReports) {
  THTTP client;
  std::ostringstream out;
  {
    TVerboseTrace trace(out, &client, nullptr, nullptr);
    TPhaseScope request(client, phRequestWrite, "127.0.0.1:3128");
    THTTPHead sent;
    sent.StartLine = "GET http://h/p?autenticacao=7f3a&x=1 HTTP/1.1";
    sent.Lines = {"Host: h", "Proxy-Authorization: Basic dmVrOnF6eA=="};
    request.ReportFact(sent);
    request.Succeed();
    TPhaseScope reply(client, phBody, "127.0.0.1:3128");
    THTTPHead received;
    received.Direction = hdReceived;
    received.StartLine = "HTTP/1.1 407 Proxy Authentication Required";
    received.Lines = {"Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA", "Content-Length: 0"};
    received.Status = {"HTTP/1.1", 407, "Proxy Authentication Required"};
    reply.ReportFact(received);
  }
  const std::string text = out.str();
  const std::string heads =
      "> GET http://h/p?autenticacao=****&x=1 HTTP/1.1\n> Host: h\n"
      "> Proxy-Authorization: Basic ****\n>\n* request to 127.0.0.1:3128: done in ";
  EXPECT_EQ(text.find(heads), 0u) << text;
  EXPECT_NE(text.find(" ms\n< HTTP/1.1 407 Proxy Authentication Required\n"
                      "< Proxy-Authenticate: NTLM ****\n< Content-Length: 0\n<\n"),
            std::string::npos)
      << text;
}

// Single sign-on: the proxy's challenge answered with the logged-on user's own login (SSPI on
// Windows) says whose; typed credentials add nothing.
TEST(VerboseTraceTest, AProxyLoginAsTheLoggedOnUserIsNamed) {
  class TSignOn : public TBasicAuthentication {
   public:
    std::string SchemeName() const override { return "NTLM"; }
    std::string LoggedOnUser() const override { return "CORP\\alice"; }
  };
  for (const bool signs_on : {true, false}) {
    THTTP client;
    if (signs_on) {
      client.ProxyParams().ProxyAuth = std::make_unique<TSignOn>();
    } else {
      client.ProxyParams().ProxyAuth = std::make_unique<TBasicAuthentication>();
    }
    std::ostringstream out;
    {
      TVerboseTrace trace(out, &client, nullptr, nullptr);
      TPhaseScope auth(client, phProxyAuth, "127.0.0.1:3128");
      auth.Succeed(client.ProxyParams().ProxyAuth->SchemeName());
    }
    const std::string line = out.str();
    EXPECT_TRUE(line.starts_with("* proxy authentication with 127.0.0.1:3128: done in ")) << line;
    EXPECT_TRUE(
        line.ends_with(signs_on ? " ms (NTLM as the logged-on user CORP\\alice)\n" : " ms\n"))
        << line;
  }
}

}  // namespace
}  // namespace proxytest
