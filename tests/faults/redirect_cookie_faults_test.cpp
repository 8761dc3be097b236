/*
 * Checks how THTTP follows redirects and how TCookieManager accepts and returns cookies. In the
 * redirect tests a script for the loopback server is laid down first, then Observe runs the client
 * call and keeps the sink's content and the exception, and ExpectOutcome compares both with the
 * expected outcome. After that the bytes the server received are searched, since they show what
 * really went out. Whether a reply closes its connection decides if the next request lands in
 * Received(0) or Received(1). The cookie table works on the store alone, without a network, and
 * the last test joins both halves by letting a real reply set the cookies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/cookie_manager.h"
#include "http/http_client.h"
#include "http/http_errors.h"
#include "message/uri.h"
#include "platform/stream.h"
#include "tests/faults/fault_table.h"
#include "tests/support/scripted_server.h"

// Redirects that loop, leave the host or come twice, and cookies that servers set for
// domains, addresses and names they should not, or with bytes that do not belong in a header.
namespace proxytest {
namespace {

using namespace std::string_literals;

std::string Url(const test::ScriptedServer& server, const std::string& host,
                const std::string& path) {
  return "http://" + host + ":" + std::to_string(server.Port()) + path;
}

// The extra text goes in as whole header lines, so each must bring its own "\r\n"; without it the
// line would run into Content-Length. The zero length marks the end of the reply, which lets a
// kept connection carry the next request at once.
std::string Redirect(const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra +
         "Content-Length: 0\r\n\r\n";
}

// Every pass gets the same redirect: the call fails after RedirectMaximum passes, saying so
// and how many, with nothing in the sink.
TEST(RedirectFaults, LoopFailsAtTheMaximum) {
  // Both ways of carrying the passes are played, because the limit has to count redirect replies
  // and not connections.
  for (bool keepConnection : {true, false}) {
    SCOPED_TRACE(keepConnection ? "one kept connection" : "a connection per pass");
    test::ScriptedServer server;
    test::Script& script = server.DefaultScript();
    if (keepConnection) {
      // Twenty rounds are more than the 15 the client may use, so it is the client's limit that
      // ends the loop and not a script that has run out.
      for (int i = 0; i < 20; ++i)
        script.ExpectUntil("\r\n\r\n").Send(Redirect("/loop"));
    } else {
      // One round per connection: the default script is played anew for each connection, so the
      // loop has no end on the server's side.
      script.ExpectUntil("\r\n\r\n").Send(Redirect("/loop", "Connection: close\r\n")).Close();
    }
    THTTP client;
    test::PrepareClient(client);
    client.HandleRedirects = true;
    // The text is compared exactly, so it pins both the number of replies seen and the default
    // value of RedirectMaximum, which this test never sets.
    test::TOutcome tooMany = PROXYTEST_FAILS(
        EHTTPTooManyRedirects, "Too many redirects: 15 redirect replies, RedirectMaximum is 15");
    // Fails turns the body check off. Turned on again with the expected body left empty, it makes
    // ExpectOutcome require an empty sink even though the call raised.
    tooMany.checkBody = true;
    test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                          client.GetToStream(Url(server, "127.0.0.1", "/start"), &sink);
                        }),
                        tooMany, "redirect loop");
    // The counter must not keep the passes of a call that failed.
    EXPECT_EQ(client.RedirectsFollowed, 0);
    // The requests are spread over 1 or 15 connections depending on the mode, so what all of them
    // received is joined before counting.
    std::string all;
    for (std::size_t i = 0; i < server.ConnectionCount(); ++i)
      all += server.Received(i);
    int requests = 0;
    // Counting "GET " counts requests, as neither "/start" nor "/loop" nor a header the test sets
    // contains that text. The search resumes one character after each hit, so it moves on and
    // ends.
    for (std::size_t at = all.find("GET "); at != std::string::npos; at = all.find("GET ", at + 1))
      ++requests;
    // The first request counts too: "/start" and 14 times "/loop" make 15 requests, and the 15th
    // redirect reply is the one that is not followed.
    EXPECT_EQ(requests, client.RedirectMaximum);
    EXPECT_EQ(server.ConnectionCount(), keepConnection ? 1u : 15u);
  }
}

// Credentials and cookies belong to the origin that got them: a redirect to another host
// (here the same loopback server under another name) carries neither.
TEST(RedirectFaults, RedirectToAnotherHostCarriesNoCredentialsOrCookies) {
  test::ScriptedServer server;
  // The cookie has path=/, so its path would match "/next" and the change of host is what must
  // hold it back. Connection: close forces the second request onto connection 1, which keeps the
  // two request heads apart for the checks below.
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 302 Found\r\nSet-Cookie: sid=secret; path=/\r\nLocation: " +
            Url(server, "localhost", "/next") +
            "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
      .Close();
  server.OnConnection(1)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved")
      .Close();
  THTTP client;
  test::PrepareClient(client);
  client.HandleRedirects = true;
  client.Request().BasicAuthentication = true;
  test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                        client.GetToStream(Url(server, "user:pass@127.0.0.1", "/start"), &sink);
                      }),
                      test::Body("moved"), "redirect to localhost");
  ASSERT_EQ(server.ConnectionCount(), 2u);
  // The credentials must have been sent to the first host; otherwise their absence from the second
  // request would prove nothing.
  EXPECT_NE(server.Received(0).find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
      << server.Received(0);
  const std::string second = server.Received(1);
  EXPECT_NE(second.find("GET /next HTTP/1.1\r\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("Authorization"), std::string::npos) << second;
  EXPECT_EQ(second.find("sid=secret"), std::string::npos) << second;
}

// Where a Location leads, resolved against the URL that got it: the request line and Host line
// of the next request, or the failure. Each redirect is played whole and dripped.
TEST(RedirectFaults, LocationsAreResolvedAsReferences) {
  // One redirect and its result. An empty requestLine marks a row that must fail: the loop then
  // expects no second connection and skips the request checks.
  struct Row {
    const char* name;
    std::string location;  // "{port}" stands for the server's port
    std::string requestLine;
    std::string hostLine;  // "{port}" likewise; "" when not checked
    test::TOutcome outcome;
  };
  const test::TOutcome moved = test::Body("moved");
  auto badScheme = [](const std::string& scheme) {
    return PROXYTEST_FAILS(EUnknownProtocol,
                           "The URL scheme \"" + scheme +
                               "\" is not supported: only http and https URLs are requested");
  };
  // The base is "/dir/page?old" in each row. A relative name replaces "page"; "?q=1" keeps the
  // path and replaces the query; an empty Location keeps both, so "?old" is asked for again.
  // "../a/./b/../c" becomes "/dir/../a/./b/../c" and then "/a/c". A fragment is not sent.
  const std::vector<Row> rows = {
      {"relative document", "next", "GET /dir/next HTTP/1.1", "Host: 127.0.0.1:{port}", moved},
      // A scheme only before the first "/", "?" or "#": this stays on the same host.
      {"query naming another URL", "data.cgi?next=http://other/",
       "GET /dir/data.cgi?next=http://other/ HTTP/1.1", "Host: 127.0.0.1:{port}", moved},
      {"network-path reference", "//localhost:{port}/n", "GET /n HTTP/1.1",
       "Host: localhost:{port}", moved},
      {"query only", "?q=1", "GET /dir/page?q=1 HTTP/1.1", "", moved},
      {"empty Location", "", "GET /dir/page?old HTTP/1.1", "", moved},
      {"dot segments", "../a/./b/../c", "GET /a/c HTTP/1.1", "", moved},
      {"fragment", "/x#frag", "GET /x HTTP/1.1", "", moved},
      {"blanks and a tab", "/a b\tc", "GET /a%20b%09c HTTP/1.1", "", moved},
      {"absolute, query without a path", "http://127.0.0.1:{port}?x=1", "GET /?x=1 HTTP/1.1",
       "Host: 127.0.0.1:{port}", moved},
      {"ftp", "ftp://127.0.0.1/file", "", "", badScheme("ftp")},
      {"file", "file:///etc/passwd", "", "", badScheme("file")},
      {"data", "data:text/plain,hello", "", "", badScheme("data")},
      {"javascript", "javascript:alert(1)", "", "", badScheme("javascript")},
      // 65536 + the port must not wrap round to the port.
      {"port beyond 65535", "http://127.0.0.1:{port+65536}/x", "", "",
       PROXYTEST_FAILS(EURIException, "Port {port+65536} is outside 1 to 65535")},
  };
  // Puts the live port into a row's text, as the port is known only once the server of that pass
  // exists. With port 40000, "{port+65536}" becomes 105536, whose low 16 bits are 40000 again.
  auto fill = [](std::string text, int port) {
    for (const auto& [key, value] : {std::pair<std::string, int>{"{port+65536}", port + 65536},
                                     std::pair<std::string, int>{"{port}", port}}) {
      // Replaces every occurrence. The loop ends because the digits put in can't form a new key.
      for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), std::to_string(value));
    }
    return text;
  };
  for (const Row& row : rows) {
    for (test::TFault fault : {test::TFault::kNone, test::TFault::kDrip}) {
      const std::string label =
          std::string(row.name) + (fault == test::TFault::kDrip ? " (dripped)" : "");
      test::ScriptedServer server;
      const std::string location = fill(row.location, server.Port());
      // Connection 0 plays the redirect, and both faults used here end in a close, so a followed
      // redirect arrives on connection 1 and gets the default script.
      test::PlayFault(server.OnConnection(0).ExpectUntil("\r\n\r\n"),
                      Redirect(location, "Connection: close\r\n"), fault);
      server.DefaultScript()
          .ExpectUntil("\r\n\r\n")
          .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved")
          .Close();
      THTTP client;
      test::PrepareClient(client);
      client.HandleRedirects = true;
      // A copy, because the row is used for both faults and each has a server with another port to
      // fill into the message.
      test::TOutcome expected = row.outcome;
      expected.message = fill(expected.message, server.Port());
      test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                            client.GetToStream(Url(server, "127.0.0.1", "/dir/page?old"), &sink);
                          }),
                          expected, label);
      // For a refused target the count shows that the client failed before connecting anywhere on
      // this server again.
      if (row.requestLine.empty()) {
        EXPECT_EQ(server.ConnectionCount(), 1u) << label << ": nothing more is sent";
        continue;
      }
      // Received(1) below needs this connection. A failure here leaves the whole test, so the
      // remaining rows don't run.
      ASSERT_EQ(server.ConnectionCount(), 2u) << label;
      const std::string second = server.Received(1);
      EXPECT_EQ(second.substr(0, second.find("\r\n")), row.requestLine) << label;
      if (!row.hostLine.empty()) {
        // The line end is part of the search, so a port with further digits behind it doesn't
        // match.
        EXPECT_NE(second.find(fill(row.hostLine, server.Port()) + "\r\n"), std::string::npos)
            << label << ": " << second;
      }
    }
  }
}

// The URL a caller gives is read the same way: a blank goes encoded, never raw into the
// request line, and a port beyond 65535 is refused before anything is sent.
TEST(RedirectFaults, CallerUrlsWithBlanksAndBadPorts) {
  test::ScriptedServer server;
  server.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Close();
  THTTP client;
  test::PrepareClient(client);
  EXPECT_EQ(client.GetAsText(Url(server, "127.0.0.1", "/a b?c d")), "ok");
  const std::string first = server.Received(0);
  EXPECT_EQ(first.substr(0, first.find("\r\n")), "GET /a%20b?c%20d HTTP/1.1");
  // Cut to 16 bits this is the server's own port. A client that wrapped it would reach a live
  // server and be answered "ok", which the exception check and the connection count at the end
  // would both show.
  const int wrapped = server.Port() + 65536;
  test::ExpectOutcome(
      test::Observe([&](platform::TStringStream& sink) {
        client.GetToStream("http://127.0.0.1:" + std::to_string(wrapped) + "/", &sink);
      }),
      PROXYTEST_FAILS(EURIException, "Port " + std::to_string(wrapped) + " is outside 1 to 65535"),
      "port beyond 65535");
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(RedirectFaults, SecondLocationIsIgnored) {
  test::ScriptedServer server;
  // Neither reply asks for a close, so both requests are expected on this one connection and
  // Received(0) holds both heads.
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 302 Found\r\nLocation: /first\r\nLocation: /second\r\n"
          "Content-Length: 0\r\n\r\n")
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")
      .Close();
  THTTP client;
  test::PrepareClient(client);
  client.HandleRedirects = true;
  test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                        client.GetToStream(Url(server, "127.0.0.1", "/start"), &sink);
                      }),
                      test::Body("first"), "two Location lines");
  EXPECT_NE(server.Received(0).find("GET /first HTTP/1.1"), std::string::npos);
  // Received holds the client's bytes and not the server's reply, so "/second" could appear here
  // only if the client had asked for it.
  EXPECT_EQ(server.Received(0).find("/second"), std::string::npos);
}

// No SetIOHandler call is made, so the client has nothing to run TLS with. The exact class and
// message tell this apart from a failed connect to localhost.
TEST(RedirectFaults, RedirectToHttpsWithoutTlsHandlerFails) {
  test::ScriptedServer server;
  server.OnConnection(0).ExpectUntil("\r\n\r\n").Send(Redirect("https://localhost/secure")).Close();
  THTTP client;
  test::PrepareClient(client);
  client.HandleRedirects = true;
  test::ExpectOutcome(test::Observe([&](platform::TStringStream& sink) {
                        client.GetToStream(Url(server, "127.0.0.1", "/start"), &sink);
                      }),
                      PROXYTEST_FAILS(EIOHandlerPropInvalid, "IOHandler value is not valid"),
                      "redirect to https");
}

// The store's rules for the domains a server may set, read back through the header a later
// request would carry.
TEST(CookieFaults, DomainsAddressesNamesAndBytes) {
  // With "=1" the first name makes a cookie of 4002 bytes, below the limit of 4096, and the second
  // one of 5002 bytes, above it.
  const std::string longName(4000, 'n');
  const std::string tooLongName(5000, 'n');
  // The sender is the host that sets the cookie, the target the URL of a later request. An empty
  // header means that no cookie is sent; it doesn't tell whether the store refused the cookie or
  // kept it and found no match.
  struct Row {
    const char* name;
    const char* sender;
    // A std::string, so that a value with a NUL inside arrives whole; a plain C string would end
    // at the NUL and the row would test a harmless "a=x".
    std::string setCookie;
    const char* target;
    std::string header;
  } rows[] = {
      {"address, default domain", "127.0.0.1", "a=1", "http://127.0.0.1/", "a=1"},
      {"address, not to a longer address", "127.0.0.1", "a=1", "http://127.0.0.11/", ""},
      {"address as domain", "127.0.0.1", "a=1; domain=127.0.0.1", "http://127.0.0.1/", "a=1"},
      {"address suffix as domain", "127.0.0.1", "a=1; domain=.0.0.1", "http://127.0.0.1/", ""},
      {"address suffix, other address", "127.0.0.1", "a=1; domain=.0.0.1", "http://127.0.0.2/", ""},
      {"no leading dot, from a sub-host", "api.example.net", "a=1; domain=example.net",
       "http://example.net/", ""},
      {"no leading dot, from the host", "example.net", "a=1; domain=example.net",
       "http://example.net/", "a=1"},
      {"no leading dot, not to a sub-host", "example.net", "a=1; domain=example.net",
       "http://api.example.net/", ""},
      {"no leading dot, not to a longer name", "example.net", "a=1; domain=example.net",
       "http://badexample.net/", ""},
      {"dotted domain to a sibling", "api.example.net", "a=1; domain=.example.net",
       "http://www.example.net/", "a=1"},
      {"dotted domain, suffix without a label boundary", "api.example.net",
       "a=1; domain=.example.net", "http://evilexample.net/", ""},
      {"partial label as domain", "api.example.net", "a=1; domain=.ample.net",
       "http://api.example.net/", ""},
      {"top-level domain", "api.example.net", "a=1; domain=.net", "http://other.net/", ""},
      {"name without dots", "localhost", "a=1; domain=.localhost", "http://localhost/", ""},
      {"very long name", "example.net", longName + "=1", "http://example.net/", longName + "=1"},
      {"name beyond the 4096 bytes of a cookie", "example.net", tooLongName + "=1",
       "http://example.net/", ""},
      // Control bytes have no place in a cookie: the whole cookie is ignored.
      {"control byte in the value", "example.net", "a=x\x01y", "http://example.net/", ""},
      {"NUL in the value", "example.net", "a=x\0y"s, "http://example.net/", ""},
      {"DEL in the name", "example.net",
       "a\x7f"
       "b=1",
       "http://example.net/", ""},
      // Expiry dates are read as cookies date them: tokens in any order; an unreadable
      // Expires is ignored rather than taken as a date long past.
      {"expiry tokens in any order", "example.net", "a=1; expires=Fri Feb 13 11:56:27 GMT 2525",
       "http://example.net/", "a=1"},
      {"unreadable expiry is ignored", "example.net", "a=1; expires=some day soon",
       "http://example.net/", "a=1"},
      {"expiry in the past", "example.net", "a=1; expires=Sun, 06 Nov 1994 08:49:37 GMT",
       "http://example.net/", ""},
      {"control bytes at the ends are trimmed", "example.net",
       "\x01"
       "a=1\x02",
       "http://example.net/", "a=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new store for each row, so that a cookie of an earlier row can't show up in the header.
    TCookieManager manager;
    manager.StoreCookie(row.setCookie, row.sender, "/");
    EXPECT_EQ(manager.BuildCookieHeader(TURI(row.target), false), row.header);
  }
}

// A cookie a server sets must not break the requests that follow: one with a NUL would make
// every later request head unwritable.
TEST(CookieFaults, BadCookieDoesNotBreakLaterRequests) {
  test::ScriptedServer server;
  // The "s" suffix covers the joined literal and keeps the bytes after the NUL; without it the
  // reply would stop at "bad=x" and never be complete. Both requests share this connection, so the
  // second head is in Received(0) too.
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(
          "HTTP/1.1 200 OK\r\nSet-Cookie: bad=x\0y; path=/\r\nSet-Cookie: good=1; path=/\r\n"
          "Content-Length: 5\r\n\r\nfirst"s)
      .ExpectUntil("\r\n\r\n")
      .Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond")
      .Close();
  THTTP client;
  test::PrepareClient(client);
  const std::string url = Url(server, "127.0.0.1", "/x");
  EXPECT_EQ(client.GetAsText(url), "first");
  // Goes through Observe so that an exception from writing the request head is reported with its
  // class and message.
  test::ExpectOutcome(
      test::Observe([&](platform::TStringStream& sink) { client.GetToStream(url, &sink); }),
      test::Body("second"), "the request after the bad cookie");
  // The line must hold good=1 and nothing else. It can only come from the second request, as the
  // store was empty when the first was sent.
  EXPECT_NE(server.Received(0).find("Cookie: good=1\r\n"), std::string::npos) << server.Received(0);
}

}  // namespace
}  // namespace proxytest
