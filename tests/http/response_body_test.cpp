#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/http_errors.h"
#include "http/response_body.h"
#include "platform/stream.h"
#include "tcp/tcp_errors.h"
#include "tests/support/memory_io_handler.h"

namespace proxytest {
namespace {

using test::AllDeliveries;
using test::Delivery;
using test::MemoryIOHandler;

// A client whose transport is an in-memory IO handler: the reply is queued before the call.
struct MemoryClient {
  MemoryIOHandler io;
  THTTP client;
  MemoryClient() { client.SetIOHandler(&io); }

  std::string Get(const std::string& url = "http://origin.test/dir/page") {
    platform::TStringStream sink;
    client.GetToStream(url, &sink);
    return sink.DataString();
  }
};

// The one status-line reader: the version word, the code (digits only) and the reason; the
// response's code is the same reader's.
TEST(StatusCodeTest, NumberAfterTheVersionWord) {
  struct Case {
    std::string line;
    std::string version;
    int32_t code;
    std::string reason;
  } cases[] = {
      {"HTTP/1.1 200 OK", "HTTP/1.1", 200, "OK"},
      {"HTTP/1.0 407 Proxy Authentication Required", "HTTP/1.0", 407,
       "Proxy Authentication Required"},
      {"HTTP/1.1 204", "HTTP/1.1", 204, ""},
      {"HTTP/1.1   302   Found", "HTTP/1.1", 302, "Found"},
      {"HTTP/1.1 OK", "HTTP/1.1", -1, ""},
      {"HTTP/1.1 99999999999 Big", "HTTP/1.1", -1, "Big"},
      {"HTTP/1.1 200OK", "HTTP/1.1", -1, ""},
      {"HTTP/1.1", "HTTP/1.1", -1, ""},
      {"", "", -1, ""},
  };
  THTTP client;
  for (const Case& c : cases) {
    const THTTPStatus status = ParseStatusLine(c.line);
    EXPECT_EQ(status.Version, c.version) << c.line;
    EXPECT_EQ(status.Code, c.code) << c.line;
    EXPECT_EQ(status.Reason, c.reason) << c.line;
    client.Response().StatusLine = c.line;
    EXPECT_EQ(client.Response().StatusCode(), c.code) << c.line;
    EXPECT_EQ(client.Response().LastStatusCode(), c.code) << c.line;
  }
}

TEST(ConnectionReusableTest, RequestVersionAndHeadersDecide) {
  struct Case {
    THTTPProtocolVersion version;
    std::string headers;
    bool reusable;
  } cases[] = {
      {pv1_0, "", false},
      {pv1_0, "Connection: keep-alive\r\n", true},
      {pv1_0, "Proxy-Connection:   Keep-Alive  \r\n", true},
      {pv1_0, "Connection: close\r\n", false},
      {pv1_1, "", true},
      {pv1_1, "Connection: Close\r\n", false},
      {pv1_1, "Proxy-Connection: CLOSE\r\n", false},
      {pv1_1, "Connection: keep-alive\r\n", true},
  };
  for (const Case& c : cases) {
    MemoryClient m;
    m.client.ProtocolVersion = c.version;
    m.io.Deliver("HTTP/1.1 200 OK\r\n" + c.headers + "Content-Length: 0\r\n\r\n");
    m.Get();
    const std::string label = (c.version == pv1_0 ? "1.0 " : "1.1 ") + c.headers;
    EXPECT_EQ(m.client.Response().LastConnectionReusable(), c.reusable) << label;
    EXPECT_EQ(m.client.IsConnected(), c.reusable) << label << ": closed unless reusable";
    EXPECT_EQ(m.client.RedirectsFollowed, 0);
  }
}

TEST(ConnectionReusableTest, ReplyVersionComesFromTheStatusLine) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  m.Get();
  EXPECT_EQ(m.client.Response().ReplyVersion, pv1_0);
  // Reused under 1.1 although the reply says 1.0: the request's version decides.
  EXPECT_TRUE(m.client.Response().LastConnectionReusable());
}

TEST(ConnectionReusableTest, PeerCloseAfterTheReplyIsNotReusable) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok").PeerClose();
  EXPECT_EQ(m.Get(), "ok");
  m.client.PollForPeerClose(false);
  EXPECT_FALSE(m.client.Response().ConnectionReusable());
}

struct FramingCase {
  std::string name;
  std::string reply;  // status line, headers, body
  std::string body;
  bool peer_closes;
};

// Every framing, delivered whole, cut at every offset and one byte per receive, gives the
// same body and leaves nothing unread.
TEST(ReadBodyTest, FramingsAtEverySplitPoint) {
  const std::string chunk26(26, 'z');
  const std::vector<FramingCase> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "hello", false},
      {"two chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde", false},
      {"size then blank",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a any text\r\n" + chunk26 +
           "\r\n0\r\n\r\n",
       chunk26, false},
      {"chunk extension",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0;last\r\n\r\n",
       "hello", false},
      {"upper-case hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       "0123456789", false},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it", true},
      // Coding names ignore letter case.
      {"Chunked is chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello",
       false},
      {"trailer fields are read and dropped",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"
       "Expires: never\r\nX-Checksum: 1\r\n\r\n",
       "hello", false},
      {"repeated identical lengths are one length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello", "hello", false},
      {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", false},
      {"100 before 200",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
  };
  for (const FramingCase& c : cases) {
    for (const Delivery& d : AllDeliveries(c.reply)) {
      MemoryClient m;
      d.Apply(m.io, c.reply);
      if (c.peer_closes) m.io.PeerClose();
      EXPECT_EQ(m.Get(), c.body) << c.name << ", " << d.name;
      EXPECT_EQ(m.client.Response().LastStatusCode(), 200) << c.name << ", " << d.name;
      EXPECT_EQ(m.io.PendingBytes(), 0u) << c.name << ", " << d.name;
      EXPECT_EQ(m.client.PendingInput().Size(), 0) << c.name << ", " << d.name;
    }
  }
}

// Both framings in one reply is how responses are smuggled: chunked decides the body, and the
// connection is not used again.
TEST(ReadBodyTest, ChunkedWinsOverLengthAndTheConnectionCloses) {
  MemoryClient m;
  m.io.Deliver(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(m.Get(), "hello");
  EXPECT_FALSE(m.client.IsConnected());
}

// A reply the client cannot read as framed fails the call, cut at any offset, and leaves the
// connection closed; a body cut short keeps in the sink the bytes that did arrive.
TEST(ReadBodyTest, BadFramingFailsAtEverySplitPoint) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    TBadReplyReason reason;
    std::string message;
    std::string body;  // what reached the sink
    bool peer_closes = false;
  } cases[] = {
      {"negative length", ok + "Content-Length: -6\r\n\r\nhello", brBadContentLength,
       "Bad reply: Content-Length \"-6\" is not a length", ""},
      {"length with letters after it", ok + "Content-Length: 6badness\r\n\r\nhello",
       brBadContentLength, "Bad reply: Content-Length \"6badness\" is not a length", ""},
      {"length beyond 64 bits", ok + "Content-Length: 36893488147419103232\r\n\r\nhello",
       brBadContentLength, "Bad reply: Content-Length \"36893488147419103232\" is not a length",
       ""},
      {"length with a CR in it", ok + "Content-Length: 5\r5\r\n\r\nhello", brBadContentLength,
       "Bad reply: Content-Length \"5\\x0D5\" is not a length", ""},
      {"two lengths in one line", ok + "Content-Length: 44, 6\r\n\r\nhello", brConflictingLengths,
       "Bad reply: two different Content-Length values, 44 and 6", ""},
      {"two length lines", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
       brConflictingLengths, "Bad reply: two different Content-Length values, 5 and 6", ""},
      {"gzip, chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       brUnsupportedCoding,
       "The reply's transfer coding \"gzip, chunked\" cannot be decoded: only chunked can", ""},
      {"chunk size not hexadecimal", chunked + "3\r\nabc\r\nxyz\r\n\r\n", brBadChunkSize,
       "Bad reply: chunk size line \"xyz\" is not a hexadecimal size", "abc"},
      {"chunk size 0x5", chunked + "0x5\r\nhello\r\n0\r\n\r\n", brBadChunkSize,
       "Bad reply: chunk size line \"0x5\" is not a hexadecimal size", ""},
      {"length cut short by the close", ok + "Content-Length: 10\r\n\r\nabc", brBodyCutShort,
       "The reply body ended after 3 of 10 bytes", "abc", true},
  };
  for (const Case& c : cases) {
    for (const Delivery& d : AllDeliveries(c.reply)) {
      MemoryClient m;
      d.Apply(m.io, c.reply);
      if (c.peer_closes) m.io.PeerClose();
      platform::TStringStream sink;
      try {
        m.client.GetToStream("http://origin.test/", &sink);
        ADD_FAILURE() << c.name << ", " << d.name << ": no exception";
      } catch (const EHTTPBadReply& e) {
        EXPECT_EQ(e.Reason, c.reason) << c.name << ", " << d.name;
        EXPECT_EQ(e.Message(), c.message) << c.name << ", " << d.name;
        if (c.reason == brBodyCutShort) {
          EXPECT_EQ(e.Received, 3);
          EXPECT_EQ(e.Expected, 10);
        }
      }
      EXPECT_EQ(sink.DataString(), c.body) << c.name << ", " << d.name;
      EXPECT_FALSE(m.client.IsConnected()) << c.name << ", " << d.name;
    }
  }
}

// The header object's ContentLength and the body framing read the Content-Length lines with
// one reader: on every row the property is the framing's length (also past 32 bits) or -1 when
// the framing has none or refuses the reply.
TEST(ContentLengthTest, PropertyAndFramingReadTheSameLength) {
  constexpr int64_t kRefused = -2;  // the framing raises EHTTPBadReply
  const struct Case {
    std::vector<std::string> lines;
    int64_t framing;  // the length, -1 until the close, kRefused
    TBadReplyReason reason = brBadContentLength;
    int64_t property = -1;
  } cases[] = {
      {{"Server: x"}, -1},
      {{"Content-Length: 5"}, 5, {}, 5},
      {{"Content-Length:  42 "}, 42, {}, 42},
      {{"Content-Length: 0"}, 0, {}, 0},
      {{"Content-Length: 5, 5"}, 5, {}, 5},
      {{"Content-Length: 5", "content-length: 5"}, 5, {}, 5},
      {{"Content-Length: 5,", " 5"}, 5, {}, 5},
      {{"Content-Length: 2147483647"}, 2147483647, {}, 2147483647},
      // Beyond 32 bits still a length, held as the largest value the property takes.
      {{"Content-Length: 2147483648"}, 2147483648, {}, 2147483648},
      {{"Content-Length: 3000000000"}, 3000000000, {}, 3000000000},
      {{"Content-Length: +5"}, kRefused},
      {{"Content-Length: -6"}, kRefused},
      {{"Content-Length: 0x10"}, kRefused},
      {{"Content-Length: $10"}, kRefused},
      {{"Content-Length: abc"}, kRefused},
      {{"Content-Length: 5 5"}, kRefused},
      {{"Content-Length:"}, kRefused},
      {{"Content-Length: 5,"}, kRefused},
      {{"Content-Length: 36893488147419103232"}, kRefused},
      {{"Content-Length: 5, 6"}, kRefused, brConflictingLengths},
      {{"Content-Length: 5", "Content-Length: 6"}, kRefused, brConflictingLengths},
      {{"Content-Length: 5", "Content-Length: x"}, kRefused},
  };
  for (const Case& c : cases) {
    const std::string label = c.lines.front() + (c.lines.size() > 1 ? " / " + c.lines[1] : "");
    TResponseHeaderInfo response;
    for (const std::string& line : c.lines)
      response.HeaderLines().Add(line);
    response.ReadFromLines();
    EXPECT_EQ(response.ContentLength(), c.property) << label;
    EXPECT_EQ(response.LengthKnown, c.property >= 0) << label;
    try {
      const TReplyFraming framing = ReadReplyFraming(response);
      EXPECT_EQ(framing.kind, c.framing >= 0 ? TBodyFraming::kLength : TBodyFraming::kUntilClose)
          << label;
      EXPECT_EQ(c.framing >= 0 ? framing.length : -1, c.framing) << label;
    } catch (const EHTTPBadReply& e) {
      EXPECT_EQ(c.framing, kRefused) << label << ": " << e.Message();
      EXPECT_EQ(e.Reason, c.reason) << label;
    }
  }
}

TEST(ReadBodyTest, LengthCutShortKeepsEveryByteThatArrivedInLaterReceives) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n").DeliverBytewise("hello");
  m.io.PeerClose();
  platform::TStringStream sink;
  EXPECT_THROW(m.client.GetToStream("http://origin.test/", &sink), EHTTPBadReply);
  EXPECT_EQ(sink.DataString(), "hello");
}

// Trailer fields are bounded like a header block.
TEST(ReadBodyTest, EndlessTrailerFieldsAreRefused) {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  for (int i = 0; i <= kMaxHeaderBlockLines; ++i)
    reply += "X-T: " + std::to_string(i) + "\r\n";
  MemoryClient m;
  m.io.Deliver(reply);
  try {
    m.Get();
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPBadReply& e) {
    EXPECT_EQ(e.Reason, brTrailersTooLarge);
  }
  EXPECT_FALSE(m.client.IsConnected());
}

TEST(ResponseHeadTest, EndlessHeaderBlocksAndInterimRepliesAreBounded) {
  std::string many_lines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 10001; ++i)
    many_lines += "X-Filler: " + std::to_string(i) + "\r\n";
  std::string long_lines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 70; ++i)
    long_lines += "X-Long: " + std::string(16000, 'a') + "\r\n";
  std::string interim;
  for (int i = 0; i < 20; ++i)
    interim += "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    std::string reply;
    TBadReplyReason reason;
    std::string message;
  } cases[] = {
      {many_lines, brHeaderBlockTooLarge, "Reply header block is too large."},
      {long_lines, brHeaderBlockTooLarge, "Reply header block is too large."},
      {interim, brTooManyInterimReplies, "Too many interim replies."},
  };
  for (const Case& c : cases) {
    MemoryClient m;
    m.client.MaxLineLength = 0;
    m.io.Deliver(c.reply);
    try {
      m.Get();
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const EHTTPBadReply& e) {
      EXPECT_EQ(e.Reason, c.reason) << c.message;
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(m.client.IsConnected()) << c.message << ": the connection is not used again";
  }
}

TEST(ReadBodyTest, NoContentLeavesTheSinkAlone) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n");
  platform::TStringStream sink("kept");
  sink.SetPosition(4);
  m.client.GetToStream("http://origin.test/", &sink);
  EXPECT_EQ(sink.DataString(), "kept");
}

TEST(ReadBodyTest, HeadReplyHasNoBodyWhateverItsLength) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  platform::TStringStream sink;
  // Nothing follows the head: reading 5 bytes would time out at once on this handler.
  m.client.ExecuteRequest(hmHead, "http://origin.test/", nullptr, &sink);
  EXPECT_EQ(sink.DataString(), "");
  EXPECT_EQ(m.io.Sent().substr(0, 16), "HEAD / HTTP/1.1\r");
}

TEST(ReadBodyTest, ChunkSizeBeyondA32BitCountFails) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n");
  try {
    m.Get();
    FAIL() << "no exception";
  } catch (const EHTTPBadReply& e) {
    EXPECT_EQ(e.Reason, brChunkSizeTooLarge);
    EXPECT_STREQ(e.what(), "Chunk size 80000000 is too large");
  }
  EXPECT_EQ(m.client.RedirectsFollowed, 0);
}

TEST(ReadBodyTest, ChunkedBodyReportsChunkStarted) {
  MemoryClient m;
  std::vector<std::string> texts;
  m.client.OnStatus = [&](TComponent*, TStatus status, const std::string& text) {
    if (status == hsStatusText) texts.push_back(text);
  };
  m.io.Deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  m.Get();
  EXPECT_EQ(texts, std::vector<std::string>{"Chunk Started"});
}

TEST(ProtocolErrorTest, ErrorReplyCarriesStatusLineCodeAndBody) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 12\r\n\r\ntwelve bytes");
  platform::TStringStream sink;
  try {
    m.client.GetToStream("http://origin.test/", &sink);
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(e.ReplyStatus, 500);
    EXPECT_EQ(e.ReplyBody, "twelve bytes");
  }
  EXPECT_EQ(sink.DataString(), "");
  EXPECT_EQ(m.client.RedirectsFollowed, 0);
  EXPECT_EQ(m.client.ReadTimeout, 0) << "the short error-body limit is restored";
}

TEST(ProtocolErrorTest, UnframedErrorBodyOnAnOpenConnectionTimesOut) {
  MemoryClient m;
  // No length on a kept 1.1 connection and no more data: the bounded read ends the call.
  m.io.Deliver("HTTP/1.1 404 Not Found\r\n\r\n");
  EXPECT_THROW(m.Get(), EReadTimeout);
  ASSERT_FALSE(m.io.Waits.empty());
  EXPECT_EQ(m.io.Waits.back(), 2000);
  EXPECT_FALSE(m.client.IsConnected()) << "a body left half-read would be the next call's reply";
}

TEST(ProtocolErrorTest, FailureBeforeSendingKeepsAKeptConnection) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(m.Get(), "ok");
  ASSERT_TRUE(m.client.IsConnected());
  m.client.Request().Referer = "a\r\nb";
  EXPECT_THROW(m.Get(), EException);
  m.client.Request().Referer.clear();
  EXPECT_TRUE(m.client.IsConnected());
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  EXPECT_EQ(m.Get(), "new");
  EXPECT_EQ(m.io.ConnectCount, 1);
}

TEST(ProtocolErrorTest, StatusTableOfFailures) {
  const std::string replies[] = {
      "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
      "garbage\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    MemoryClient m;
    m.io.Deliver(reply);
    const std::string status_line = reply.substr(0, reply.find("\r\n"));
    try {
      m.Get();
      ADD_FAILURE() << status_line << ": no exception";
    } catch (const EHTTPProtocolException& e) {
      EXPECT_EQ(e.what(), status_line);
    }
  }
}

TEST(ProtocolErrorTest, NotModifiedHasNoBodyToWaitFor) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
  try {
    m.Get();
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_STREQ(e.what(), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(e.ReplyBody, "");
  }
  EXPECT_TRUE(m.client.IsConnected());
  EXPECT_EQ(m.Get(), "next") << "the connection is still in step";
}

TEST(ReadBodyTest, CallWithoutSinkStillReadsTheBody) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
  m.client.GetToStream("http://origin.test/", nullptr);
  EXPECT_EQ(m.Get(), "second");
}

TEST(ResponseHeadTest, CloseInsideTheHeaderBlockEndsIt) {
  MemoryClient m;
  m.io.Deliver("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n").PeerClose();
  // The headers end early and the connection is gone: a 2xx found so is undecided.
  try {
    m.Get();
    FAIL() << "no exception";
  } catch (const EHTTPRequestFailure& e) {
    EXPECT_EQ(e.Reason, rfUndefinedSituation);
    EXPECT_STREQ(e.what(), "Undefined situation");
  }
  EXPECT_EQ(m.client.Response().HeaderLines().LookupValue("Content-Type"), "text/plain");
  EXPECT_FALSE(m.client.IsConnected());
}

TEST(ResponseHeadTest, CloseBeforeTheStatusLineFailsGracefully) {
  MemoryClient m;
  m.io.PeerClose();
  EXPECT_THROW(m.Get(), EConnClosedGracefully);
  EXPECT_EQ(m.client.RedirectsFollowed, 0);
}

}  // namespace
}  // namespace proxytest
