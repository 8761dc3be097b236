/*
 * Checks the cookie store first by itself, then from inside an HTTP client. The store tests hand
 * over Set-Cookie text with the host and directory it came from, then look at the stored list or
 * at the Cookie header built for a URL. Building that header also drops expired cookies, so the
 * count before and after a header differs, and the order of checks matters. The client tests feed
 * canned replies through an in-memory I/O handler and look at the bytes of the next request. They
 * also pin down when the client makes its own manager and when it only borrows one.
 */
#include "http/cookie_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "message/internet_date.h"
#include "message/uri.h"
#include "platform/date_time.h"
#include "platform/exception.h"
#include "tests/support/memory_io_handler.h"

namespace proxytest {
namespace {

TURI Target(const std::string& url) {
  return TURI(url);
}

// The TLS flag is passed apart from the URL, so a test must set both to match: an https URL with
// the default flag still asks for the header of an unencrypted request.
std::string HeaderFor(TCookieManager& manager, const std::string& url, bool secure = false) {
  return manager.BuildCookieHeader(Target(url), secure);
}

TEST(CookieManagerTest, SecureCookieGoesOnlyOverTls) {
  TCookieManager manager;
  manager.StoreCookie("sid=abc; path=/; secure", "api.example.net", "/services/");
  ASSERT_EQ(manager.StoredCookies().Count(), 1);
  // The cast is unchecked, so it relies on StoreCookie having made a cookie of this family; the
  // ASSERT before it stops the test before an empty list is indexed.
  auto* cookie = static_cast<TNetscapeCookie*>(manager.StoredCookies().Items(0));
  EXPECT_EQ(cookie->DomainScope, "api.example.net");
  EXPECT_EQ(cookie->PathScope, "/");
  EXPECT_TRUE(cookie->SecureOnly);
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/x/", false), "");
  EXPECT_EQ(HeaderFor(manager, "https://api.example.net/x/", true), "sid=abc");
}

TEST(CookieManagerTest, DefaultPathIsTheTargetDirectory) {
  TCookieManager manager;
  // With no Path attribute the third argument becomes the cookie's path, and it covers that
  // directory and everything below it. With no Domain attribute the cookie belongs to the exact
  // host, so other.example.net gets nothing.
  manager.StoreCookie("sid=abc", "api.example.net", "/services/ws_vek/");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/services/ws_vek/page.php"), "sid=abc");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/services/ws_vek/sub/x"), "sid=abc");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/other/"), "");
  EXPECT_EQ(HeaderFor(manager, "http://other.example.net/services/ws_vek/"), "");
}

TEST(CookieManagerTest, DomainRules) {
  // A Domain must be the host itself or start with a dot. Behind the dot only one further label is
  // accepted at storing: api.example.net may set .example.net, a.b.example.net may not. The
  // comparison here minds letter case, so API.example.net is refused from api.example.net.
  struct Case {
    std::string text;
    std::string host;
    bool stored;
  } cases[] = {
      {"a=1; domain=example.net", "api.example.net", false},
      {"a=1; domain=.example.net", "api.example.net", true},
      {"a=1; domain=.example.net", "a.b.example.net", false},
      {"a=1; domain=api.example.net", "api.example.net", true},
      {"a=1; domain=API.example.net", "api.example.net", false},
      {"a=1", "127.0.0.1", true},
      {"a=1; domain=127.0.0.2", "127.0.0.1", false},
      {"a=1", "localhost", true},
  };
  for (const Case& c : cases) {
    // A new manager for each case keeps the count at 0 or 1, since the same name and domain would
    // otherwise replace an earlier case's cookie.
    TCookieManager manager;
    manager.StoreCookie(c.text, c.host, "/");
    EXPECT_EQ(manager.StoredCookies().Count(), c.stored ? 1 : 0) << c.text << " from " << c.host;
  }
}

TEST(CookieManagerTest, DotDomainIsSentToEveryHostBelowIt) {
  TCookieManager manager;
  // The one-label limit holds for storing only. Once stored, the cookie goes to a.b.example.net as
  // well, and the letter case of the requested host does not matter.
  manager.StoreCookie("a=1; domain=.example.net; path=/", "api.example.net", "/");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/"), "a=1");
  EXPECT_EQ(HeaderFor(manager, "http://WWW.Example.NET/"), "a=1");
  EXPECT_EQ(HeaderFor(manager, "http://a.b.example.net/"), "a=1");
  EXPECT_EQ(HeaderFor(manager, "http://example.org/"), "");
}

TEST(CookieManagerTest, SameNameAndDomainReplacesWhateverThePath) {
  TCookieManager manager;
  manager.StoreCookie("sid=abc; path=/", "api.example.net", "/");
  // The path is not part of a cookie's identity, so this store moves sid from / to /a/ instead of
  // adding a second one. A request for / then finds no cookie at all, not the old value abc.
  manager.StoreCookie("sid=xyz; path=/a/", "api.example.net", "/");
  ASSERT_EQ(manager.StoredCookies().Count(), 1);
  auto* cookie = static_cast<TNetscapeCookie*>(manager.StoredCookies().Items(0));
  EXPECT_EQ(cookie->ValuePart, "xyz");
  EXPECT_EQ(cookie->PathScope, "/a/");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/"), "");
  EXPECT_EQ(HeaderFor(manager, "http://api.example.net/a/"), "sid=xyz");
}

TEST(CookieManagerTest, LongerPathsFirstAndEqualPathsInTakenOrder) {
  TCookieManager manager;
  manager.StoreCookie("root=1; path=/", "h.example.net", "/");
  manager.StoreCookie("deep=2; path=/a/", "h.example.net", "/");
  // This ties with root on path length, and the tie is settled by taking cookies from the newest
  // back: later comes before root, while deep leads because /a/ is longer than /.
  manager.StoreCookie("later=3; path=/", "h.example.net", "/");
  // A domain's cookies are taken from the last stored to the first.
  EXPECT_EQ(HeaderFor(manager, "http://h.example.net/a/"), "deep=2; later=3; root=1");
}

TEST(CookieManagerTest, MaxAgeAndExpiry) {
  TCookieManager manager;
  manager.StoreCookie("gone=1; max-age=0", "h.example.net", "/");
  manager.StoreCookie("soon=2; max-age=60", "h.example.net", "/");
  manager.StoreCookie("past=3; expires=Sun, 06 Nov 1994 08:49:37 GMT", "h.example.net", "/");
  manager.StoreCookie("bad=4; expires=not a date", "h.example.net", "/");
  // Date tokens in any order: a date in 2525, not one long past.
  manager.StoreCookie("far=5; expires=Fri Feb 13 11:56:27 GMT 2525", "h.example.net", "/");
  EXPECT_EQ(manager.StoredCookies().Count(), 5) << "all are stored";
  // Index 1 is the second cookie stored. It is still there because gone, at index 0, stays in the
  // list until a header is built.
  auto* soon = static_cast<TCookieRFC2109*>(manager.StoredCookies().Items(1));
  EXPECT_FALSE(soon->ExpiryText.empty());
  EXPECT_GE(soon->LifetimeSeconds, 58);
  EXPECT_LE(soon->LifetimeSeconds, 60);
  // Both times are local and counted in days, so the difference is scaled to seconds. The two
  // seconds of tolerance cover the time the test itself takes and the whole seconds of the text
  // form.
  const double seconds_left =
      (InternetDateToLocal(soon->ExpiryText) - platform::Now()) * platform::kSecondsPerDay;
  EXPECT_NEAR(seconds_left, 60, 2);
  // Expired cookies are dropped before the header is built; an unreadable Expires is ignored,
  // so that cookie lives as long as the store.
  EXPECT_EQ(HeaderFor(manager, "http://h.example.net/"), "far=5; bad=4; soon=2");
  EXPECT_EQ(manager.StoredCookies().Count(), 3);
  // Dropping gone and past closes the gaps: soon, bad and far now stand at 0, 1 and 2, so bad has
  // moved from index 3 to 1.
  auto* bad = static_cast<TCookieRFC2109*>(manager.StoredCookies().Items(1));
  EXPECT_EQ(bad->ExpiryText, "");
}

// A server deletes a cookie by setting it again with a Max-Age of zero or less; Max-Age wins
// over Expires in either order, and one that is not digits (with an optional "-") is ignored.
TEST(CookieManagerTest, MaxAgeOfZeroOrLessDeletesAndWinsOverExpires) {
  const std::string past = "expires=Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string future = "expires=Fri, 13 Feb 2525 11:56:27 GMT";
  // A run of digits too long for a number is held to 400 days, that is 34,560,000 seconds, and a
  // long negative one counts as zero. A malformed Max-Age acts as if absent, so Expires decides
  // again: with the past date the cookie is dropped, with the future one it is sent.
  struct Case {
    std::string attributes;
    std::string sent;
    int64_t lifetime;  // -1: the cookie has no Max-Age
  } cases[] = {
      {"max-age=0", "", 0},
      {"max-age=-1", "", 0},
      {"max-age=-3600", "", 0},
      {"max-age=-99999999999999999999999", "", 0},
      {"max-age=0; " + future, "", 0},
      {future + "; max-age=-1", "", 0},
      {"max-age=60; " + past, "sid=new", 60},
      {past + "; max-age=60", "sid=new", 60},
      {"max-age=99999999999999999999999", "sid=new", 400LL * 24 * 60 * 60},
      {"max-age=+5", "sid=new", -1},
      {"max-age=abc", "sid=new", -1},
      {"max-age=", "sid=new", -1},
      {"max-age=-", "sid=new", -1},
      {"max-age=1.5", "sid=new", -1},
      {"max-age=--1", "sid=new", -1},
      {"max-age=0x10", "sid=new", -1},
      {"max-age=abc; " + past, "", -1},
      {"max-age=-1x; " + future, "sid=new", -1},
  };
  for (const Case& c : cases) {
    TCookieManager manager;
    // The old cookie gives the new one something to delete. Even an already expired cookie must
    // first replace it; if it were thrown away at once, sid=old would survive and be sent.
    manager.StoreCookie("sid=old; path=/", "h.example.net", "/");
    manager.StoreCookie("sid=new; path=/; " + c.attributes, "h.example.net", "/");
    ASSERT_EQ(manager.StoredCookies().Count(), 1) << c.attributes;
    auto* cookie = static_cast<TCookieRFC2109*>(manager.StoredCookies().Items(0));
    EXPECT_EQ(cookie->LifetimeSeconds, c.lifetime) << c.attributes;
    // A lifetime of zero overwrites any Expires text with this fixed date far in the past, which
    // is how Max-Age wins even when the other attribute names the year 2525.
    if (c.lifetime == 0) {
      EXPECT_EQ(cookie->ExpiryText, "Mon, 01 Jan 1601 00:00:00 GMT") << c.attributes;
    }
    EXPECT_EQ(HeaderFor(manager, "http://h.example.net/"), c.sent) << c.attributes;
    // This count must come after HeaderFor, because building the header is what removes the
    // expired cookie; before it, the count was 1 in each case.
    EXPECT_EQ(manager.StoredCookies().Count(), c.sent.empty() ? 0 : 1) << c.attributes;
  }
}

TEST(CookieManagerTest, EmptyValueIsStoredButNeverSent) {
  TCookieManager manager;
  manager.StoreCookie("n=", "h.example.net", "/");
  EXPECT_EQ(manager.StoredCookies().Count(), 1);
  EXPECT_EQ(HeaderFor(manager, "http://h.example.net/"), "");
}

TEST(CookieManagerTest, ControlBytesInNameOrValueRefuseTheCookie) {
  using namespace std::string_literals;
  TCookieManager manager;
  manager.StoreCookie("a=x\x01y", "h.example.net", "/");
  // The s suffix keeps the bytes behind the embedded NUL. As a plain literal the text would end at
  // x, and an ordinary cookie b=x would be stored.
  manager.StoreCookie("b=x\0y"s, "h.example.net", "/");
  manager.StoreCookie("c\x7f=1", "h.example.net", "/");
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, \x01d would be the single byte 0x1D and the name would lose its d.
  manager.StoreCookie(
      "\x01"
      "d=1\x02",
      "h.example.net", "/");  // trimmed at the ends
  EXPECT_EQ(manager.StoredCookies().Count(), 1);
  EXPECT_EQ(HeaderFor(manager, "http://h.example.net/"), "d=1");
}

TEST(CookieManagerTest, OnNewCookieMayRefuse) {
  TCookieManager manager;
  // The verdict goes back through the accept reference. A cookie refused here never enters the
  // list, so neither the count nor the header shows it.
  manager.OnNewCookie = [](TCookieManager*, TCookieRFC2109* cookie, bool& accept) {
    accept = cookie->NamePart != "tracker";
  };
  manager.StoreCookie("tracker=1", "h.example.net", "/");
  manager.StoreCookie("session=2", "h.example.net", "/");
  EXPECT_EQ(manager.StoredCookies().Count(), 1);
  EXPECT_EQ(HeaderFor(manager, "http://h.example.net/"), "session=2");
}

TEST(CookieManagerTest, AttributesAreReadWithoutRegardToCase) {
  TCookieManager manager;
  // Mixes the spellings a parser must cope with: capitals, a quoted value whose quotes are
  // removed, and blanks around an attribute and its semicolon. Version=1 is recorded but does not
  // change the cookie's kind.
  manager.StoreCookie("v=1;Path=\"/q/\";  SECURE ; Version=1; Comment=hi", "h.example.net", "/");
  auto* cookie = static_cast<TCookieRFC2109*>(manager.StoredCookies().Items(0));
  EXPECT_EQ(cookie->PathScope, "/q/");
  EXPECT_TRUE(cookie->SecureOnly);
  EXPECT_EQ(cookie->VersionText, "1");
  EXPECT_EQ(cookie->CommentText, "hi");
  EXPECT_EQ(cookie->CookieKind, ckNetscape) << "no expiry given";
}

TEST(CookieManagerTest, SetCookie2Ports) {
  TCookieManager manager;
  // The quoted port list is split into numbers, giving 80 and 8080. The next cookie names no port
  // and gets a list holding just 80, not an empty one.
  manager.StoreCookie2("a=1; Port=\"80,8080\"; Discard; CommentURL=u", "h.example.net", "/");
  manager.StoreCookie2("b=1", "h.example.net", "/");
  auto* a = static_cast<TCookieRFC2965*>(manager.StoredCookies().Items(0));
  auto* b = static_cast<TCookieRFC2965*>(manager.StoredCookies().Items(1));
  EXPECT_EQ(a->AllowedPorts, (std::vector<int32_t>{80, 8080}));
  EXPECT_TRUE(a->DiscardAtEnd);
  EXPECT_EQ(a->CommentLink, "u");
  EXPECT_EQ(b->AllowedPorts, (std::vector<int32_t>{80}));
  // A port that is not a number fails, and leaves nothing half-stored behind.
  EXPECT_THROW(manager.StoreCookie2("c=1; port=\"8x\"", "h.example.net", "/"),
               platform::EConvertError);
  EXPECT_EQ(manager.StoredCookies().Count(), 2);
}

TEST(CookieManagerTest, EventsAtCreationAndDestruction) {
  // The counter lives outside the inner scope because the handler runs while the manager is being
  // destroyed at that scope's closing brace.
  int destroyed = 0;
  {
    TCookieManager manager;
    manager.StoreCookie("a=1; max-age=0", "h.example.net", "/");
    manager.OnDestroy = [&](TCookieManager*, TCookies* cookies) {
      ++destroyed;
      EXPECT_EQ(cookies->Count(), 0) << "expired cookies are dropped first";
    };
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CookieManagerTest, SharedBetweenThreads) {
  TCookieManager manager;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The 13 names overlap between threads, so they replace each other's cookies: thread 0 at
        // i=7 and thread 1 at i=0 both write c7.
        const std::string name = "c" + std::to_string((t * 7 + i) % 13);
        // Max-Age alternates between 0 and 1, so threads keep storing live cookies while others,
        // in building a header, remove expired ones.
        manager.StoreCookie(name + "=v; max-age=" + std::to_string(i % 2), "h.example.net", "/");
        if (!HeaderFor(manager, "http://h.example.net/").empty()) ++sent;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_GT(sent.load(), 0);
  EXPECT_LE(manager.StoredCookies().Count(), 13) << "one cookie per name and domain";
}

// ---- the client's side ----

struct CookieClient {
  // Declared before the client, so it is destroyed after it; the client holds only a pointer to
  // this handler.
  test::MemoryIOHandler io;
  THTTP client;
  CookieClient() { client.SetIOHandler(&io); }

  // Queues the reply before the request is made, and each header in the argument must bring its
  // own CRLF. Earlier sent bytes are cleared first, so SentCookie sees only the request of the
  // latest call.
  void Reply(const std::string& headers) {
    io.Deliver("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 0\r\n\r\n");
    io.ClearSent();
    platform::TStringStream sink;
    client.GetToStream("http://h.example.net/dir/page", &sink);
  }
  bool SentCookie(const std::string& line) { return io.Sent().find(line) != std::string::npos; }
};

TEST(ClientCookiesTest, FirstReplyCreatesTheManagerAndTheNextRequestCarriesTheCookie) {
  CookieClient c;
  EXPECT_EQ(c.client.CookieManager(), nullptr);
  // The sid cookie takes its path from the request, /dir/, which is longer than /; that is why it
  // comes before other in the second request.
  c.Reply("Set-Cookie: sid=abc\r\nSet-Cookie: other=1; path=/\r\n");
  ASSERT_NE(c.client.CookieManager(), nullptr);
  EXPECT_TRUE(c.client.CookieManagerOwned());
  EXPECT_FALSE(c.SentCookie("Cookie:")) << "the first request has no cookie";
  c.Reply("");
  EXPECT_TRUE(c.SentCookie("\r\nCookie: sid=abc; other=1\r\n")) << c.io.Sent();
}

TEST(ClientCookiesTest, AllowCookiesOffWithoutManagerIgnoresThem) {
  CookieClient c;
  c.client.AllowCookies = false;
  c.Reply("Set-Cookie: sid=abc\r\n");
  EXPECT_EQ(c.client.CookieManager(), nullptr);
  c.Reply("");
  EXPECT_FALSE(c.SentCookie("Cookie:"));
}

TEST(ClientCookiesTest, AssignedManagerWorksWhateverAllowCookiesSays) {
  CookieClient c;
  // Declared after the client and so destroyed before it, which is sound because a dying manager
  // tells the client to drop its link.
  TCookieManager manager;
  c.client.AllowCookies = false;
  c.client.SetCookieManager(&manager);
  c.Reply("Set-Cookie: sid=abc\r\n");
  EXPECT_EQ(manager.StoredCookies().Count(), 1);
  c.Reply("");
  EXPECT_TRUE(c.SentCookie("\r\nCookie: sid=abc\r\n"));
}

TEST(ClientCookiesTest, ManagerLinksAndOwnership) {
  THTTP client;
  int owned_destroyed = 0;
  {
    auto* external = new TCookieManager;
    client.SetCookieManager(external);
    EXPECT_FALSE(client.CookieManagerOwned());
    delete external;  // the removal notice drops the link
    EXPECT_EQ(client.CookieManager(), nullptr);
  }
  // A manager the client made for itself goes when another is assigned.
  test::MemoryIOHandler io;
  client.SetIOHandler(&io);
  // This reply sets no cookie, yet the client still makes its own manager with AllowCookies left
  // at its default.
  io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  platform::TStringStream sink;
  client.GetToStream("http://h.example.net/", &sink);
  ASSERT_TRUE(client.CookieManagerOwned());
  client.CookieManager()->OnDestroy = [&](TCookieManager*, TCookies*) { ++owned_destroyed; };
  TCookieManager mine;
  client.SetCookieManager(&mine);
  EXPECT_EQ(owned_destroyed, 1);
  EXPECT_EQ(client.CookieManager(), &mine);
  client.SetCookieManager(&mine);  // the same manager again changes nothing
  EXPECT_EQ(client.CookieManager(), &mine);
  // The handler was declared after the client and is destroyed first, so it is taken off here
  // while it still exists.
  client.SetIOHandler(nullptr);
}

TEST(ClientCookiesTest, SecureCookieTravelsOnlyOnTlsRoutes) {
  CookieClient c;
  c.Reply("Set-Cookie: s=1; secure\r\nSet-Cookie: p=2\r\n");
  c.Reply("");
  // Matching the line from CRLF to CRLF proves that s=1 is absent, not just that p=2 is present.
  EXPECT_TRUE(c.SentCookie("\r\nCookie: p=2\r\n")) << c.io.Sent();
}

}  // namespace
}  // namespace proxytest
