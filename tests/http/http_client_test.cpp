#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "http/http_client.h"
#include "message/auth_challenge.h"
#include "message/digest_authentication.h"
#include "message/ntlm_authentication.h"
#include "platform/stream.h"
#include "tests/http/http_test_support.h"
#include "tests/support/mark_recording_handler.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/scripted_server.h"
#include "tests/support/single_sign_on.h"

namespace proxytest {
namespace {

using test::CountRequests;
using test::Reply;
using test::ScriptedServer;

constexpr int32_t kTestReadTimeoutMs = 5000;

// A client talking directly to the scripted server as the origin.
struct OriginClient {
  ScriptedServer origin;
  THTTP client;
  OriginClient() { client.ReadTimeout = kTestReadTimeoutMs; }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(origin.Port()) + path;
  }
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(origin.Port()); }
  // The request heads connection i received, in order.
  std::vector<std::string> Heads(size_t i) const {
    std::vector<std::string> heads;
    const std::string received = origin.Received(i);
    for (size_t at = 0, end; (end = received.find("\r\n\r\n", at)) != std::string::npos;) {
      heads.push_back(received.substr(at, end + 2 - at));
      at = end + 4;
      // A body follows the head of a request with a length.
      const size_t length = heads.back().find("Content-Length: ");
      if (length != std::string::npos) at += std::stoul(heads.back().substr(length + 16));
    }
    return heads;
  }
};

std::string FirstLine(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

// ---- heads as phase facts ----

// The heads one call's listener is told: "> " for a head sent, "< " for one read, each as its
// lines joined by CR LF.
struct HeadFacts {
  std::vector<std::string> heads;
  std::vector<TPhase> steps;
  TPhaseSubscription subscription;
  explicit HeadFacts(THTTP& client)
      : subscription(client.OnPhase.Add([this](TComponent*, const TPhaseReport& report) {
          if (report.Outcome != poFact) return;
          ASSERT_TRUE(report.Head);
          const THTTPHead& head = *report.Head;
          std::string text = (head.Direction == hdSent ? "> " : "< ") + head.StartLine + "\r\n";
          for (const std::string& line : head.Lines)
            text += line + "\r\n";
          heads.push_back(text);
          steps.push_back(report.Phase);
          if (head.Direction == hdReceived) {
            EXPECT_EQ(head.Status.Code, ParseStatusLine(head.StartLine).Code);
          }
        })) {}
};

// Every head of a call is told as the stack wrote or read it: each hop of a redirect, and an
// interim reply's head before the final one. A request head is told as it went on the wire.
TEST(HeadFactTest, EachHeadOfACallIsToldAsSentAndAsRead) {
  OriginClient o;
  o.client.HandleRedirects = true;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 100 Continue\r\n\r\n" + Reply("302 Found", "Location: /other\r\n"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK", "X-Seen: 1\r\n", "done"));
  HeadFacts facts(o.client);
  EXPECT_EQ(o.client.GetAsText(o.Url("/start")), "done");
  const std::vector<std::string> requests = o.Heads(0);
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<std::string> expected = {
      "> " + requests[0],
      "< HTTP/1.1 100 Continue\r\n",
      "< HTTP/1.1 302 Found\r\nLocation: /other\r\nContent-Length: 0\r\n",
      "> " + requests[1],
      "< HTTP/1.1 200 OK\r\nX-Seen: 1\r\nContent-Length: 4\r\n",
  };
  EXPECT_EQ(facts.heads, expected);
  EXPECT_EQ(facts.steps,
            (std::vector<TPhase>{phRequestWrite, phBody, phBody, phRequestWrite, phBody}));
}

// ---- redirects ----

TEST(RedirectTest, NotHandledWithoutHandlerRaises) {
  OriginClient o;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: /other\r\n", "moved"));
  platform::TStringStream sink;
  try {
    o.client.GetToStream(o.Url("/start"), &sink);
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 302 Found");
    EXPECT_EQ(e.ReplyBody, "moved");
  }
  EXPECT_EQ(sink.DataString(), "");
  EXPECT_EQ(o.client.RedirectsFollowed, 0);
}

TEST(RedirectTest, HandlerThatAcceptsEndsTheCallWithTheDestination) {
  OriginClient o;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: /other\r\n", "moved"));
  int calls = 0;
  o.client.OnRedirect = [&](TCustomHTTP*, std::string& dest, int32_t& number, bool& handled,
                            THTTPMethod& method) {
    ++calls;
    EXPECT_EQ(dest, "/other");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(method, hmGet);
    dest = "/chosen";
    handled = true;
  };
  platform::TStringStream sink;
  o.client.GetToStream(o.Url("/start"), &sink);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sink.DataString(), "");
  EXPECT_EQ(o.client.Response().Location, "/chosen");
  EXPECT_EQ(o.Heads(0).size(), 1u);
}

TEST(RedirectTest, RelativeAndDocumentRelativeLocationsKeepTheTarget) {
  OriginClient o;
  o.client.HandleRedirects = true;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("301 Moved Permanently", "Location: /dir/page\r\n", "first"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: next.html?x=1\r\n"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK", "", "arrived"));
  platform::TStringStream sink("prefix:");
  sink.SetPosition(7);
  o.client.GetToStream(o.Url("/start"), &sink);
  EXPECT_EQ(sink.DataString(), "prefix:arrived") << "each followed pass rewinds the sink";
  const std::vector<std::string> heads = o.Heads(0);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(FirstLine(heads[1]), "GET /dir/page HTTP/1.1");
  EXPECT_EQ(FirstLine(heads[2]), "GET /dir/next.html?x=1 HTTP/1.1");
  EXPECT_NE(heads[2].find(o.HostLine() + "\r\n"), std::string::npos);
  EXPECT_EQ(o.client.RedirectsFollowed, 0);
}

// The fifteenth redirect reaches RedirectMaximum: the call fails saying so, rather than end
// without error with an empty body.
TEST(RedirectTest, FourteenAreFollowedAndTheFifteenthFailsTheCall) {
  OriginClient o;
  o.client.HandleRedirects = true;
  test::Script& script = o.origin.OnConnection(0);
  for (int i = 1; i <= 15; ++i) {
    script.ExpectUntil("\r\n\r\n")
        .Send(Reply("302 Found", "Location: /hop" + std::to_string(i) + "\r\n", "x"));
  }
  int redirects = 0;
  o.client.OnRedirect = [&](TCustomHTTP*, std::string&, int32_t&, bool&, THTTPMethod&) {
    ++redirects;
  };
  platform::TStringStream sink;
  try {
    o.client.GetToStream(o.Url("/hop0"), &sink);
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPTooManyRedirects& e) {
    EXPECT_EQ(e.Message(), "Too many redirects: 15 redirect replies, RedirectMaximum is 15");
    EXPECT_EQ(e.Count, 15);
  }
  EXPECT_EQ(CountRequests(o.origin.Received(0)), 15);
  EXPECT_EQ(redirects, 14) << "the one that reaches the maximum is not followed";
  EXPECT_EQ(sink.DataString(), "");
  EXPECT_EQ(o.client.RedirectsFollowed, 0);
}

TEST(RedirectTest, SeeOtherIsFetchedWithGetAndOtherRedirectsRepostTheBody) {
  struct Case {
    std::string status;
    std::string second_line;
    bool body_again;
  } cases[] = {
      {"303 See Other", "GET /done HTTP/1.1", false},
      {"307 Temporary Redirect", "POST /done HTTP/1.1", true},
  };
  for (const Case& c : cases) {
    OriginClient o;
    o.client.HandleRedirects = true;
    o.client.HTTPOptions.Include(hoKeepOrigProtocol);
    o.origin.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .ExpectBytes(4)
        .Send(Reply(c.status, "Location: /done\r\n"))
        .ExpectUntil("\r\n\r\n")
        .Send(Reply("200 OK", "", "done"));
    platform::TStringStream body("data");
    platform::TStringStream sink;
    o.client.PostStream(o.Url("/form"), &body, &sink);
    EXPECT_EQ(sink.DataString(), "done") << c.status;
    const std::vector<std::string> heads = o.Heads(0);
    ASSERT_EQ(heads.size(), 2u) << c.status;
    EXPECT_EQ(FirstLine(heads[1]), c.second_line);
    EXPECT_EQ(heads[1].find("Content-Length") != std::string::npos, c.body_again) << c.status;
  }
}

TEST(RedirectTest, SuccessWithLocationIsNotARedirect) {
  OriginClient o;
  o.client.HandleRedirects = true;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("201 Created", "Location: /items/7\r\n", "created"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/items")), "created");
  EXPECT_EQ(o.client.Response().Location, "/items/7");
  EXPECT_EQ(o.Heads(0).size(), 1u);
}

TEST(RedirectTest, CredentialsFollowTheOriginOnly) {
  OriginClient o;
  o.client.HandleRedirects = true;
  o.client.Request().Username = "user";
  o.client.Request().Password = "secret";
  o.client.Request().BasicAuthentication = true;
  const std::string elsewhere = "http://localhost:" + std::to_string(o.origin.Port()) + "/x";
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: " + elsewhere + "\r\n"));
  o.origin.OnConnection(1)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: " + o.Url("/back") + "\r\n"));
  o.origin.OnConnection(2).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "home"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/start")), "home");
  const std::string authorization = "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n";
  EXPECT_NE(o.origin.Received(0).find(authorization), std::string::npos);
  EXPECT_EQ(o.origin.Received(1).find("Authorization"), std::string::npos)
      << "another host gets no credentials";
  EXPECT_NE(o.origin.Received(1).find("Host: localhost:"), std::string::npos);
  EXPECT_NE(o.origin.Received(2).find(authorization), std::string::npos)
      << "back at the origin they are sent again";
}

TEST(RedirectTest, FailureHalfwayResetsTheCount) {
  OriginClient o;
  o.client.HandleRedirects = true;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("302 Found", "Location: /b\r\n"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("404 Not Found", "", "none"));
  EXPECT_THROW(o.client.GetAsText(o.Url("/a")), EHTTPProtocolException);
  EXPECT_EQ(o.client.RedirectsFollowed, 0);
  EXPECT_TRUE(o.client.IsConnected()) << "a 404 with a length keeps a 1.1 connection";
}

// ---- server authentication ----

TEST(ServerAuthTest, ChallengesThatCannotBeAnsweredRaiseAtOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "HTTP/1.1 401 Unauthorized"},
      {"WWW-Authenticate: Digest realm=\"x\"\r\n",
       "The server asks for Digest; Digest: a challenge without a nonce."},
      {"WWW-Authenticate: Bearer realm=\"x\"\r\n",
       "The server asks for Bearer; Bearer: not supported."},
  };
  for (const auto& [challenge, message] : cases) {
    OriginClient o;
    o.client.OnAuthorization = [](TCustomHTTP*, TAuthentication*, bool& handled) {
      handled = true;
    };
    o.origin.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send(Reply("401 Unauthorized", challenge, "denied"));
    try {
      o.client.GetAsText(o.Url("/"));
      ADD_FAILURE() << "no exception";
    } catch (const EHTTPProtocolException& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.StatusLine, "HTTP/1.1 401 Unauthorized");
      EXPECT_EQ(e.ReplyStatus, 401);
    }
    EXPECT_EQ(o.Heads(0).size(), 1u);
  }
}

TEST(ServerAuthTest, AnsweredOutsideTheCallTheBodyGoesToTheCaller) {
  OriginClient o;
  o.client.OnAuthorization = [](TCustomHTTP*, TAuthentication* auth, bool& handled) {
    auth->SetCredentialUser("u");
    auth->SetCredentialPassword("p");
    handled = true;
  };
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "login"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK", "", "welcome"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/")), "login");
  EXPECT_EQ(o.client.Request().Username, "u");
  EXPECT_TRUE(o.client.Request().BasicAuthentication);
  EXPECT_EQ(o.client.GetAsText(o.Url("/")), "welcome");
  const std::vector<std::string> heads = o.Heads(0);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].find("Authorization"), std::string::npos);
  EXPECT_NE(heads[1].find("Authorization: Basic dTpw\r\n"), std::string::npos);
}

TEST(ServerAuthTest, InProcessAnswersRetryWithinTheCallUpToAuthRetries) {
  struct Case {
    int refusals;
    bool succeeds;
  } cases[] = {{1, true}, {3, true}, {4, false}};
  for (const Case& c : cases) {
    OriginClient o;
    o.client.HTTPOptions.Include(hoInProcessAuth);
    int asked = 0;
    o.client.OnAuthorization = [&](TCustomHTTP*, TAuthentication* auth, bool& handled) {
      ++asked;
      auth->SetCredentialUser("u");
      handled = true;
    };
    test::Script& script = o.origin.OnConnection(0);
    for (int i = 0; i < c.refusals; ++i) {
      script.ExpectUntil("\r\n\r\n")
          .Send(Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no"));
    }
    if (c.succeeds) script.ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "yes"));
    platform::TStringStream sink;
    if (c.succeeds) {
      o.client.GetToStream(o.Url("/"), &sink);
      EXPECT_EQ(sink.DataString(), "yes") << c.refusals;
    } else {
      EXPECT_THROW(o.client.GetToStream(o.Url("/"), &sink), EHTTPProtocolException);
      EXPECT_EQ(sink.DataString(), "");
    }
    EXPECT_EQ(CountRequests(o.origin.Received(0)), c.succeeds ? c.refusals + 1 : 4);
    EXPECT_EQ(asked, 1) << "the scheme sends again while it has a user name";
    EXPECT_EQ(o.client.RedirectsFollowed, 0);
  }
}

// MD5 as lower-case hex, straight from libcrypto: the expected Digest response is worked out
// here from RFC 7616's formulas, apart from the scheme's own code.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr), 1);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

// qop=auth-int signs the entity body: the response of the answered form POST hashes the very
// bytes the request carried, towards an origin and towards a proxy alike.
TEST(ServerAuthTest, DigestAuthIntSignsTheFormBodyAsSent) {
  struct Case {
    const char* name;
    bool proxy;
  } cases[] = {{"origin", false}, {"proxy", true}};
  const platform::TStringList window_fields = test::WindowFields();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginClient o;
    o.client.HTTPOptions.Include(hoInProcessAuth);
    const auto answer = [](TCustomHTTP*, TAuthentication* auth, bool& handled) {
      auth->SetCredentialUser("Mufasa");
      auth->SetCredentialPassword("Circle of Life");
      handled = true;
    };
    std::string url = o.Url("/form");
    if (c.proxy) {
      o.client.OnProxyAuthorization = answer;
      o.client.ProxyParams().SetProxyServer("127.0.0.1");
      o.client.ProxyParams().SetProxyPort(o.origin.Port());
      url = "http://127.0.0.1:1/form";  // never reached: the proxy answers
    } else {
      o.client.OnAuthorization = answer;
    }
    const std::string challenge =
        std::string(c.proxy ? "Proxy-Authenticate" : "WWW-Authenticate") +
        ": Digest realm=\"r@example.org\", nonce=\"n0nce\", qop=\"auth-int\"\r\n"
        "Connection: keep-alive\r\n";
    // One connection: closing it would drop the answered scheme.
    const std::size_t body_size = test::kFormBody.size();
    o.origin.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .ExpectBytes(body_size)
        .Send(Reply(c.proxy ? "407 Proxy Authentication Required" : "401 Unauthorized", challenge))
        .ExpectUntil("\r\n\r\n")
        .ExpectBytes(body_size)
        .Send(Reply("200 OK", "", "signed"));
    platform::TStringList fields = window_fields;
    EXPECT_EQ(o.client.PostFormAsText(url, &fields), "signed");

    const std::vector<std::string> heads = o.Heads(0);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(o.origin.Received(0).ends_with(heads[1] + "\r\n" + test::kFormBody));
    const std::string& head = heads[1];
    const std::string field = c.proxy ? "\r\nProxy-Authorization: " : "\r\nAuthorization: ";
    const std::size_t at = head.find(field);
    ASSERT_NE(at, std::string::npos) << head;
    const std::size_t start = at + field.size();
    const auto parsed = ParseChallengeLine(head.substr(start, head.find("\r\n", start) - start));
    ASSERT_EQ(parsed.size(), 1u);
    const TAuthChallenge& value = parsed[0];
    EXPECT_EQ(value.Param("qop"), "auth-int");
    const std::string target = FirstLine(head).substr(5, FirstLine(head).rfind(' ') - 5);
    EXPECT_EQ(value.Param("uri"), target);
    const std::string ha1 = Md5Hex("Mufasa:r@example.org:Circle of Life");
    const std::string ha2 = Md5Hex("POST:" + target + ":" + Md5Hex(test::kFormBody));
    EXPECT_EQ(value.Param("response"), Md5Hex(ha1 + ":n0nce:" + value.Param("nc") + ":" +
                                              value.Param("cnonce") + ":auth-int:" + ha2));
  }
}

TEST(ServerAuthTest, SelectionEventSeesTheChallengesAndARefusingHandlerFailsTheCall) {
  const test::ScopedNoSingleSignOn no_single_sign_on;  // Negotiate cannot be answered
  OriginClient o;
  std::vector<std::string> seen;
  o.client.OnSelectAuthorization = [&](TCustomHTTP*, const TAuthenticationClass*& scheme,
                                       const THeaderList& challenges) {
    for (int32_t i = 0; i < challenges.Count(); ++i)
      seen.push_back(challenges[i]);
    EXPECT_EQ(scheme, &TBasicAuthentication::Class());
  };
  int asked = 0;
  o.client.OnAuthorization = [&](TCustomHTTP*, TAuthentication*, bool& handled) {
    ++asked;
    handled = false;
  };
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("401 Unauthorized",
                  "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: Basic realm=\"r\"\r\n", "no"));
  EXPECT_THROW(o.client.GetAsText(o.Url("/")), EHTTPProtocolException);
  EXPECT_EQ(seen, (std::vector<std::string>{"Negotiate", "Basic realm=\"r\""}));
  EXPECT_EQ(asked, 1);
  ASSERT_NE(o.client.Request().CurrentAuth, nullptr) << "kept for the next call";
  EXPECT_EQ(o.client.Request().CurrentAuth->StepIndex, 0);
  EXPECT_FALSE(o.client.Request().BasicAuthentication);
}

// ---- targets, versions and connections ----

// A relative URL keeps the host and port of the call before; a network-path one keeps only
// the protocol. (A URL naming a host without a port goes to the protocol's default port: see
// PrepareTargetTest.)
TEST(RequestCycleTest, RelativeUrlsKeepTheEarlierCallsHostAndPort) {
  OriginClient o;
  o.origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "one"));
  o.origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "two"));
  o.origin.OnConnection(1).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "three"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/a/b")), "one");
  EXPECT_EQ(o.client.GetAsText("../c?q"), "two");
  EXPECT_EQ(FirstLine(o.Heads(0)[1]), "GET /c?q HTTP/1.1");
  const std::string port = std::to_string(o.origin.Port());
  EXPECT_EQ(o.client.GetAsText("//localhost:" + port + "/d"), "three");
  EXPECT_NE(o.origin.Received(1).find("Host: localhost:" + port), std::string::npos);
}

TEST(RequestCycleTest, PostClosesAKeptConnectionAndGoesUnderHttp10) {
  OriginClient o;
  o.origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "got"));
  o.origin.OnConnection(1)
      .ExpectUntil("\r\n\r\n")
      .ExpectBytes(3)
      .Send(Reply("200 OK", "", "posted"));
  o.origin.OnConnection(2).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "again"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/g")), "got");
  ASSERT_TRUE(o.client.IsConnected());
  platform::TStringList fields;
  fields.Add("a=b");
  EXPECT_EQ(o.client.PostFormAsText(o.Url("/p"), &fields), "posted");
  EXPECT_TRUE(o.origin.WaitClientClosed(0)) << "the GET's connection was closed first";
  EXPECT_EQ(FirstLine(o.Heads(1)[0]), "POST /p HTTP/1.0");
  EXPECT_NE(o.Heads(1)[0].find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_EQ(o.client.GetAsText(o.Url("/g")), "again");
  EXPECT_EQ(FirstLine(o.Heads(2)[0]), "GET /g HTTP/1.1");
  EXPECT_NE(o.Heads(2)[0].find("Content-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos)
      << "the form's content type stays in the request";
}

TEST(RequestCycleTest, KeptConnectionCarriesTheNextCall) {
  OriginClient o;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK", "", "1"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK", "Connection: close\r\n", "2"));
  o.origin.OnConnection(1).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "3"));
  EXPECT_EQ(o.client.GetAsText(o.Url("/")), "1");
  EXPECT_EQ(o.client.GetAsText(o.Url("/")), "2");
  EXPECT_FALSE(o.client.IsConnected());
  EXPECT_EQ(o.client.GetAsText(o.Url("/")), "3");
  EXPECT_EQ(o.origin.ConnectionCount(), 2u);
}

// A body no head measures, sent in parts of 32 KiB each, as servers write them, to a reader
// that gets one part per receive: once it comes in bulk its waits sleep until the largest receive
// has come, past the part they read, chunked or until the close alike; the whole body arrives.
TEST(RequestCycleTest, BodiesOfUnknownLengthInBulkAreWaitedForUnderTheLargestReceive) {
  constexpr size_t kPart = 32 * 1024;
  constexpr size_t kParts = 24;
  std::string body;
  for (size_t i = 0; body.size() < kParts * kPart; ++i)
    body += static_cast<char>('a' + i % 26);
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "until the close");
    OriginClient o;
    test::Script& script =
        o.origin.OnConnection(0)
            .ExpectUntil("\r\n\r\n")
            .Send(std::string("HTTP/1.1 200 OK\r\n") +
                  (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n"));
    for (size_t at = 0; at < body.size(); at += kPart) {
      const std::string part = body.substr(at, kPart);
      script.Send(chunked ? "8000\r\n" + part + "\r\n" : part);
    }
    if (chunked) {
      script.Send("0\r\n\r\n").StayOpen();
    } else {
      script.Close();
    }
    test::MarkRecordingHandler handler;
    handler.fill_up_to = static_cast<int64_t>(body.size());
    handler.most_per_receive = kPart;
    o.client.SetIOHandler(&handler);
    platform::TStringStream sink;
    o.client.GetToStream(o.Url("/bulk"), &sink);
    EXPECT_TRUE(sink.DataString() == body);
    EXPECT_EQ(handler.HighestMark(), 128 * 1024) << "the parts were waited for together";
    o.client.SetIOHandler(nullptr);
  }
}

// A server may drop a kept connection at any moment; when it does so while the next request
// is on its way, nothing of the reply arrives and a request without a body goes once more.
TEST(RequestCycleTest, KeptConnectionDroppedUnderTheRequestIsResentOnce) {
  enum TDrop { kClose, kReset };
  struct Case {
    const char* name;
    THTTPMethod method;
    TDrop drop;
    bool new_connection_answers;
    size_t connections;  // the server saw this many
    const char* result;  // the second call's body, or "" when it fails
  } cases[] = {
      {"closed under a GET", hmGet, kClose, true, 2, "two"},
      {"reset under a GET", hmGet, kReset, true, 2, "two"},
      {"closed under a DELETE", hmDelete, kClose, true, 2, "two"},
      {"the new connection is dropped too", hmGet, kClose, false, 2, ""},
      {"a PUT's body is not sent twice", hmPut, kClose, true, 1, ""},
  };
  for (const Case& c : cases) {
    OriginClient o;
    test::Script& kept =
        o.origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "one"));
    kept.ExpectUntil("\r\n\r\n");
    if (c.method == hmPut) kept.ExpectBytes(3);
    if (c.drop == kClose) kept.Close();
    if (c.drop == kReset) kept.Reset();
    test::Script& fresh = o.origin.OnConnection(1).ExpectUntil("\r\n\r\n");
    if (c.new_connection_answers) fresh.Send(Reply("200 OK", "", "two"));
    if (!c.new_connection_answers) fresh.Close();

    EXPECT_EQ(o.client.GetAsText(o.Url("/a")), "one") << c.name;
    platform::TStringStream body("abc");
    platform::TStringStream sink;
    try {
      o.client.ExecuteRequest(c.method, o.Url("/b"), c.method == hmPut ? &body : nullptr, &sink);
      EXPECT_EQ(sink.DataString(), c.result) << c.name;
    } catch (const std::exception& e) {
      EXPECT_STREQ(c.result, "") << c.name << ": " << e.what();
      if (c.drop == kClose) {
        EXPECT_STREQ(e.what(), "Connection Closed Gracefully.") << c.name;
      }
    }
    EXPECT_EQ(o.origin.ConnectionCount(), c.connections) << c.name;
    if (c.connections == 2 && c.new_connection_answers) {
      EXPECT_EQ(o.Heads(1), std::vector<std::string>{o.Heads(0).back()})
          << c.name << ": the same request again";
    }
  }
}

// A kept connection the server closed after its reply is never used for what may not go
// twice: a request with a body looks for the close first and goes on a new connection; one
// without goes on the kept connection without a look, meets the close in its reply's read and
// goes again on a new one.
TEST(RequestCycleTest, KeptConnectionClosedAfterItsReplyIsNotReused) {
  for (const THTTPMethod method : {hmGet, hmPut}) {
    SCOPED_TRACE(method == hmGet ? "GET" : "PUT");
    OriginClient o;
    o.origin.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Reply("200 OK", "", "one")).Close();
    test::Script& fresh = o.origin.OnConnection(1).ExpectUntil("\r\n\r\n");
    if (method == hmPut) fresh.ExpectBytes(3);
    fresh.Send(Reply("200 OK", "", "two"));
    EXPECT_EQ(o.client.GetAsText(o.Url("/a")), "one");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the close has come
    platform::TStringStream body("abc");
    platform::TStringStream sink;
    o.client.ExecuteRequest(method, o.Url("/b"), method == hmPut ? &body : nullptr, &sink);
    EXPECT_EQ(sink.DataString(), "two");
    EXPECT_EQ(o.origin.ConnectionCount(), 2u);
  }
}

TEST(RequestCycleTest, MethodsAndVersions) {
  OriginClient o;
  o.client.ProtocolVersion = pv1_0;
  try {
    o.client.ExecuteRequest(hmDelete, o.Url("/x"), nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const EHTTPRequestFailure& e) {
    EXPECT_EQ(e.Reason, rfMethodNeedsHttp11);
    EXPECT_STREQ(e.what(), "This request method is supported in HTTP 1.1");
  }
  o.client.ProtocolVersion = pv1_1;
  o.origin.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK"))
      .ExpectUntil("\r\n\r\n")
      .Send(Reply("200 OK"));
  o.client.ExecuteRequest(hmDelete, o.Url("/x"), nullptr, nullptr);
  o.client.ExecuteRequest(hmOptions, o.Url("/*"), nullptr, nullptr);
  const std::vector<std::string> heads = o.Heads(0);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(FirstLine(heads[0]), "DELETE /x HTTP/1.1");
  EXPECT_EQ(FirstLine(heads[1]), "OPTIONS * HTTP/1.1");
  THTTP fresh;  // at port 80 a URL without port takes its protocol's default
  EXPECT_THROW(fresh.GetAsText("ftp://127.0.0.1/x"), EUnknownProtocol);
}

// A body whose size passes what a Content-Length of the head can say is refused before
// anything is sent.
TEST(RequestCycleTest, BodyBeyondA32BitLengthIsRefusedBeforeSending) {
  class HugeStream : public platform::TStream {
   public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, platform::TSeekOrigin) override { return 0; }
    int64_t Size() override { return int64_t{1} << 31; }
  } huge;
  OriginClient o;
  platform::TStringStream sink;
  try {
    o.client.PostStream(o.Url("/form"), &huge, &sink);
    FAIL() << "no exception";
  } catch (const EHTTPRequestFailure& e) {
    EXPECT_EQ(e.Reason, rfBodyTooLarge);
    EXPECT_STREQ(e.what(), "Request body is too large");
  }
  EXPECT_EQ(o.origin.ConnectionCount(), 0u);
}

TEST(RequestCycleTest, LineBreaksInRequestFieldsAreRefusedBeforeSending) {
  struct Case {
    std::string name;
    std::function<void(THTTP&)> set;
    std::string url_suffix;
    std::string field;
  } cases[] = {
      {"custom header", [](THTTP& c) { c.Request().CustomHeaders().Add("X-A: 1\r\nX-Evil: 2"); },
       "/", "custom header"},
      {"user agent", [](THTTP& c) { c.Request().UserAgent = "a\nb"; }, "/", "User-Agent"},
      {"credential",
       [](THTTP& c) {
         c.Request().Username = std::string("u\0x", 3);
         c.Request().BasicAuthentication = true;
       },
       "/", "Username"},
  };
  for (const Case& c : cases) {
    OriginClient o;
    c.set(o.client);
    try {
      o.client.GetAsText(o.Url(c.url_suffix));
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EHTTPRequestFailure& e) {
      EXPECT_EQ(e.Reason, rfFieldBreaksLine) << c.name;
      EXPECT_EQ(e.Message(), "Request field " + c.field + " contains CR, LF or NUL") << c.name;
    }
    EXPECT_EQ(o.origin.ConnectionCount(), 0u) << c.name << ": nothing is sent";
    EXPECT_EQ(o.client.RedirectsFollowed, 0);
  }
}

// A finished handshake that authenticated the connection goes with it; Digest, which is bound
// to no connection, goes on answering on the next one.
TEST(RequestCycleTest, DisconnectionReleasesAFinishedServerHandshakeAndRestartsTheProxys) {
  THTTP client;
  int disconnected = 0;
  client.OnDisconnected = [&](TComponent*) { ++disconnected; };
  auto server_auth = std::make_unique<TNTLMAuthentication>();
  server_auth->StepIndex = server_auth->StepCount();
  client.Request().CurrentAuth = std::move(server_auth);
  client.ProxyParams().ProxyAuth = std::make_unique<TBasicAuthentication>();
  client.ProxyParams().ProxyAuth->StepIndex = 5;
  client.CloseConnection();
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(client.Request().CurrentAuth, nullptr);
  ASSERT_NE(client.ProxyParams().ProxyAuth, nullptr);
  EXPECT_EQ(client.ProxyParams().ProxyAuth->StepIndex, 0);

  auto digest = std::make_unique<TDigestAuthentication>();
  digest->StepIndex = digest->StepCount();
  client.Request().CurrentAuth = std::move(digest);
  client.CloseConnection();
  EXPECT_NE(client.Request().CurrentAuth, nullptr);
}

}  // namespace
}  // namespace proxytest

namespace proxytest {
namespace {

TEST(PrepareTargetTest, UrlsMergeIntoTheTarget) {
  struct Case {
    std::string previous;  // a URL prepared first ("" for none)
    std::string url;
    std::string protocol, host, port, path, document, query;
    std::string request_target;
    std::string host_header;
  } cases[] = {
      {"", "http://server", "http", "server", "80", "/", "", "", "/", "server"},
      {"", "http://server:8080/dir/page.php?a=1#top", "http", "server", "8080", "/dir/", "page.php",
       "?a=1", "/dir/page.php?a=1", "server:8080"},
      {"", "https://secure.example/x", "https", "secure.example", "443", "/", "x", "", "/x",
       "secure.example:443"},
      {"http://server:8080/a/b", "/other", "http", "server", "8080", "/", "other", "", "/other",
       "server:8080"},
      {"http://server:8080/a/b", "c.html", "http", "server", "8080", "/a/", "c.html", "",
       "/a/c.html", "server:8080"},
      // A host without a port: the default port, not the one of the URL before.
      {"http://server:8080/a/b", "http://other/x", "http", "other", "80", "/", "x", "", "/x",
       "other"},
      {"http://server:8080/a/b", "//other/x", "http", "other", "80", "/", "x", "", "/x", "other"},
      {"http://server:8080/a/b", "?q", "http", "server", "8080", "/a/", "b", "?q", "/a/b?q",
       "server:8080"},
      {"http://server:8080/a/b?x", "", "http", "server", "8080", "/a/", "b", "?x", "/a/b?x",
       "server:8080"},
      {"http://server/a/b/c", "../../d/./e", "http", "server", "80", "/d/", "e", "", "/d/e",
       "server"},
      {"http://server/a/b", "data.cgi?next=http://other/", "http", "server", "80", "/a/",
       "data.cgi", "?next=http://other/", "/a/data.cgi?next=http://other/", "server"},
      {"", "http://host:8080?x=1", "http", "host", "8080", "/", "", "?x=1", "/?x=1", "host:8080"},
      {"", "http://server/p#frag", "http", "server", "80", "/", "p", "", "/p", "server"},
      {"", "http://server/a b", "http", "server", "80", "/", "a%20b", "", "/a%20b", "server"},
      {"http://server/a/b", "https://other/x", "https", "other", "443", "/", "x", "", "/x",
       "other:443"},
      {"https://server/a/b", "http://other/x", "http", "other", "80", "/", "x", "", "/x", "other"},
      {"https://server/a/b", "/other", "https", "server", "443", "/", "other", "", "/other",
       "server:443"},
      {"https://server:8443/a/b", "c", "https", "server", "8443", "/a/", "c", "", "/a/c",
       "server:8443"},
  };
  for (const Case& c : cases) {
    THTTP client;
    THTTPRequest& request = client.Request();
    if (!c.previous.empty()) {
      request.RequestTarget = c.previous;
      client.PrepareTarget(request);
    }
    request.RequestTarget = c.url;
    client.PrepareTarget(request);
    const TURI& target = client.TargetUri();
    const std::string label = c.previous + " then " + c.url;
    EXPECT_EQ(target.ProtocolPart, c.protocol) << label;
    EXPECT_EQ(target.HostPart, c.host) << label;
    EXPECT_EQ(target.PortPart, c.port) << label;
    EXPECT_EQ(target.PathPart, c.path) << label;
    EXPECT_EQ(target.DocumentPart, c.document) << label;
    EXPECT_EQ(target.QueryPart, c.query) << label;
    EXPECT_EQ(request.RequestTarget, c.request_target) << label;
    EXPECT_EQ(request.Host, c.host_header) << label;
    EXPECT_EQ(request.ContentLength(), -1) << label;
  }
}

// The same reference asked for again is resolved against the target as it is now: a relative
// one goes on from where the last one led, and a target the caller changed counts.
TEST(PrepareTargetTest, TheSameReferenceAgainStartsFromTheTargetAsItIsNow) {
  THTTP client;
  THTTPRequest& request = client.Request();
  const auto prepare = [&](const std::string& url) {
    request.RequestTarget = url;
    client.PrepareTarget(request);
    return request.RequestTarget;
  };
  prepare("http://server/a/");
  EXPECT_EQ(prepare("b/"), "/a/b/");
  EXPECT_EQ(prepare("b/"), "/a/b/b/");
  EXPECT_EQ(prepare("http://server/x"), "/x");
  EXPECT_EQ(prepare("http://server/x"), "/x");
  client.TargetUri().HostPart = "other";
  EXPECT_EQ(prepare("y"), "/y");
  EXPECT_EQ(request.Host, "other");
  client.TargetUri().PathPart = "/z/";
  EXPECT_EQ(prepare("y"), "/z/y");
}

TEST(PrepareTargetTest, UserInfoInTheUrlBecomesTheRequestsCredentials) {
  THTTP client;
  THTTPRequest& request = client.Request();
  request.RequestTarget = "http://alice:pw@server/x";
  client.PrepareTarget(request);
  EXPECT_EQ(request.Username, "alice");
  EXPECT_EQ(request.Password, "pw");
  EXPECT_EQ(client.TargetUri().UserPart, "alice");
  request.RequestTarget = "http://server/y";
  client.PrepareTarget(request);
  EXPECT_EQ(request.Username, "alice") << "kept for later URLs without user information";
}

TEST(PrepareTargetTest, PostLengthIsTheBodySize) {
  THTTP client;
  THTTPRequest& request = client.Request();
  platform::TStringStream body("12345");
  request.BodySource = &body;
  request.RequestMethod = hmPost;
  request.RequestTarget = "http://server/";
  client.PrepareTarget(request);
  EXPECT_EQ(request.ContentLength(), 5);
  EXPECT_TRUE(request.LengthKnown);
  request.BodySource = nullptr;
}

TEST(FormFieldsTest, JoinAndEncode) {
  struct Case {
    std::vector<std::string> lines;
    std::string body;
  } cases[] = {
      {{}, ""},
      {{"a=b"}, "a=b"},
      {{"a=b", "c=d"}, "a=b&c=d&"},
      {{"a=x y"}, "a=x+y"},
      {{"v=-_.*"}, "v=%2D%5F%2E%2A"},
      {{"cod_empresa=TAVORIN"}, "cod_empresa=TAVORIN"},
      {{"a=", "b=1"}, "a=&b=1&"},
      {{"n=1", "n=2"}, "n=1&n=2&"},
  };
  for (const Case& c : cases) {
    THTTP client;
    platform::TStringList fields;
    for (const std::string& line : c.lines)
      fields.Add(line);
    EXPECT_EQ(client.JoinFormFields(&fields), c.body);
  }
  THTTP client;
  EXPECT_EQ(client.JoinFormFields(nullptr), "");
  platform::TStringList fields;
  fields.Add("q=?");
  EXPECT_EQ(client.JoinFormFields(&fields), "q=%3F");
  EXPECT_EQ(client.JoinFormFields(&fields), "q=%253F") << "the list is encoded in place";
  client.HTTPOptions.Exclude(hoForceEncodeParams);
  EXPECT_EQ(client.JoinFormFields(&fields), "q=%253F");
}

TEST(FormFieldsTest, DuplicateNamesEncodeTheFirstLineOncePerDuplicate) {
  platform::TStringList fields;
  fields.Add("n=a b");
  fields.Add("n=c d");
  TCustomHTTP::EncodeFormValues(fields);
  EXPECT_EQ(fields[0], "n=a%2Bb");
  EXPECT_EQ(fields[1], "n=c d");
}

TEST(FormFieldsTest, ContentTypeBecomesTheFormTypeOnlyFromHtmlOrEmpty) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"TEXT/HTML", "application/x-www-form-urlencoded"},
      {"", "application/x-www-form-urlencoded"},
      {"text/plain", "text/plain"},
  };
  for (const Case& c : cases) {
    ScriptedServer origin;
    origin.OnConnection(0).ExpectUntil("\r\n\r\n").ExpectBytes(3).Send(Reply("200 OK"));
    THTTP client;
    client.ReadTimeout = kTestReadTimeoutMs;
    client.Request().ContentType = c.before;
    platform::TStringList fields;
    fields.Add("a=b");
    client.PostFormAsText("http://127.0.0.1:" + std::to_string(origin.Port()) + "/", &fields);
    EXPECT_EQ(client.Request().ContentType, c.after) << c.before;
  }
}

}  // namespace
}  // namespace proxytest

namespace proxytest {
namespace {

// A call with a redirect, an in-process 401 answer and a chunked body, made to fail at every
// transport operation in turn: each failure reaches the caller, leaves RedirectsFollowed at 0
// and the connection closed, and the sanitizer builds see nothing leak.
TEST(FailureAtEveryStepTest, EveryFailureIsCleanAndTheLastRunSucceeds) {
  const std::string replies =
      Reply("302 Found", "Location: /login\r\n", "moved") +
      Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "who?") +
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n";
  constexpr int kMaxOperations = 200;
  int failures = 0;
  for (int n = 1; n <= kMaxOperations; ++n) {
    test::MemoryIOHandler io;
    THTTP client;
    client.SetIOHandler(&io);
    client.HandleRedirects = true;
    client.HTTPOptions.Include(hoInProcessAuth);
    client.OnAuthorization = [](TCustomHTTP*, TAuthentication* auth, bool& handled) {
      auth->SetCredentialUser("u");
      handled = true;
    };
    io.Deliver(replies);
    io.FailAtOperation = n;
    platform::TStringStream sink;
    try {
      client.GetToStream("http://origin.test/start", &sink);
    } catch (const EException&) {
      ++failures;
      EXPECT_EQ(client.RedirectsFollowed, 0) << "failing operation " << n;
      EXPECT_FALSE(client.IsConnected()) << "failing operation " << n;
      client.SetIOHandler(nullptr);
      continue;
    }
    EXPECT_EQ(sink.DataString(), "body");
    EXPECT_GT(failures, 5);
    EXPECT_LT(n, kMaxOperations);
    client.SetIOHandler(nullptr);
    return;
  }
  FAIL() << "the call never succeeded";
}

}  // namespace
}  // namespace proxytest
