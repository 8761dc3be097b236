#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "http/http_errors.h"
#include "platform/connection_errors.h"
#include "platform/stream.h"
#include "stack/socket_error.h"
#include "tcp/tcp_errors.h"
#include "tests/faults/fault_table.h"
#include "tests/support/host_system.h"
#include "tests/support/scripted_server.h"

// Replies that are malformed, cut short, reset, silent or dripped, each read by the client
// from a loopback server: the table says what the call must end in.
namespace proxytest {
namespace {

using namespace std::string_literals;
using test::Body;
using test::ReplyError;
using test::TFault;
using test::TOutcome;

struct Row {
  const char* name;
  std::string reply;
  TFault fault;
  std::size_t count;  // bytes sent before kCloseAfter / kResetAfter
  TOutcome outcome;
  THTTPMethod method = hmGet;
  // After a failure the next call must get its own reply; false where the failed reply was
  // read whole and the silent peer would not answer the next request either.
  bool checkNextCall = true;
};

const std::string kClosed = "Connection Closed Gracefully.";
const std::string kReset = "Socket Error # 10054\r\nConnection reset by peer.";
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

const std::string kNextReply = kOk + "Content-Length: 4\r\n\r\nnext";

// A reply that cannot be read as framed, or passes a limit, for its reason.
TOutcome BadReply(TBadReplyReason reason, const std::string& message) {
  TOutcome outcome = PROXYTEST_FAILS(EHTTPBadReply, message);
  outcome.more = [reason](const std::exception& e) {
    EXPECT_EQ(dynamic_cast<const EHTTPBadReply&>(e).Reason, reason);
  };
  return outcome;
}

// A length body cut short: the call fails, and the bytes that arrived are in the sink.
TOutcome CutShort(const std::string& arrived, int64_t expected) {
  TOutcome outcome =
      BadReply(brBodyCutShort, "The reply body ended after " + std::to_string(arrived.size()) +
                                   " of " + std::to_string(expected) + " bytes");
  outcome.checkBody = true;
  outcome.body = arrived;
  outcome.more = [arrived, expected](const std::exception& e) {
    const auto& error = dynamic_cast<const EHTTPBadReply&>(e);
    EXPECT_EQ(error.Reason, brBodyCutShort);
    EXPECT_EQ(error.Received, static_cast<int64_t>(arrived.size()));
    EXPECT_EQ(error.Expected, expected);
  };
  return outcome;
}

TOutcome BadLength(const std::string& quoted) {
  return BadReply(brBadContentLength,
                  "Bad reply: Content-Length \"" + quoted + "\" is not a length");
}

// Runs the row's call; after a failed call, a second call must get its own reply: a
// connection left in the middle of a reply is never used again.
test::TObserved RunRow(const Row& row, TFault fault, bool checkNextCall) {
  checkNextCall = checkNextCall && row.checkNextCall;
  test::ScriptedServer server;
  test::PlayFault(server.OnConnection(0).ExpectUntil("\r\n\r\n"), row.reply, fault, row.count);
  server.DefaultScript().ExpectUntil("\r\n\r\n").Send(kNextReply).Close();
  THTTP client;
  test::PrepareClient(client);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  auto call = [&](THTTPMethod method) {
    return test::Observe(
        [&](platform::TStringStream& sink) { client.ExecuteRequest(method, url, nullptr, &sink); });
  };
  test::TObserved observed = call(row.method);
  if (checkNextCall && observed.error) {
    test::ExpectOutcome(call(hmGet), Body("next"), std::string(row.name) + ": the next call");
  }
  return observed;
}

void RunTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Windows fails the receive after a reset with WSAECONNRESET, also when WSAPoll has seen
    // the reset first (POLLHUP and POLLERR; Microsoft's recv page lists WSAECONNRESET). Wine 8's
    // WSAPoll takes the error with it, and the receive then reads an end of stream: the rows
    // state what Windows does, so under Wine they are left out.
    if (row.fault == TFault::kResetAfter && test::RunningUnderWine()) continue;
    // No row leaves a descriptor behind once its client and server are gone.
    const int descriptors = test::OpenDescriptors();
    test::ExpectOutcome(RunRow(row, row.fault, true), row.outcome, row.name);
    // A reply that is read whole reads the same when it arrives one byte per receive.
    if (row.fault == TFault::kNone) {
      test::ExpectOutcome(RunRow(row, TFault::kDrip, false), row.outcome,
                          std::string(row.name) + " (dripped)");
    }
    EXPECT_EQ(test::OpenDescriptors(), descriptors) << row.name;
  }
}

TEST(ReplyFaults, StatusLinesAndHeaderLines) {
  RunTable({
      // The first line is the status line whatever it says; with nothing after it the close
      // comes where the header block should start.
      {"not HTTP, then a close", "SSH-2.0-OpenSSH_9.2\r\n", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"not HTTP, with a header block", "HELLO WORLD\r\n\r\nbody", TFault::kNone, 0,
       ReplyError("HELLO WORLD", -1, "body")},
      {"code is letters", "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nhi", TFault::kNone, 0,
       ReplyError("HTTP/1.1 abc OK", -1, "hi")},
      {"code with letter O", "HTTP/1.1 2OO OK\r\nContent-Length: 2\r\n\r\nhi", TFault::kNone, 0,
       ReplyError("HTTP/1.1 2OO OK", -1, "hi")},
      {"negative code", "HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nhi", TFault::kNone, 0,
       ReplyError("HTTP/1.1 -200 OK", -1, "hi")},
      {"code beyond 32 bits", "HTTP/1.1 4294967496 OK\r\nContent-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, ReplyError("HTTP/1.1 4294967496 OK", -1, "hi")},
      // 2^65 + 200 must not wrap round to 200.
      {"code beyond 64 bits", "HTTP/1.1 36893488147419103432 OK\r\nContent-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, ReplyError("HTTP/1.1 36893488147419103432 OK", -1, "hi")},
      {"header line without colon", kOk + "this is no header\r\nContent-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, Body("hi")},
      {"NUL inside a header value", kOk + "X-A: a\0b\r\nContent-Length: 2\r\n\r\nhi"s,
       TFault::kNone, 0, Body("hi")},
      // A length that is not a number is a bad reply, not "no length".
      {"NUL inside the length", kOk + "Content-Length: 1\0 5\r\n\r\nhello"s, TFault::kNone, 0,
       BadLength("1\\x00 5")},
      {"bare CR inside a header value", kOk + "X-A: a\rb\r\nContent-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, Body("hi")},
      // Only LF ends a line: "\r" alone does not, so the length hides in the status line.
      {"bare CR as line end", "HTTP/1.1 200 OK\rContent-Length: 2\r\n\r\nhi", TFault::kNone, 0,
       Body("hi")},
      {"folded length header", kOk + "Content-Length:\r\n 2\r\n\r\nhi", TFault::kNone, 0,
       Body("hi")},
      {"folded header with tab", kOk + "X-A: one\r\n\ttwo\r\nContent-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, Body("hi")},
      {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", TFault::kNone, 0, Body("hi")},
      {"LF-only chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nhi\n0\n\n",
       TFault::kNone, 0, Body("hi")},
  });
}

// Content-Range as RFC 9110 (14.4) writes it is read, also past 2^32 and for an unsatisfied
// range; anything else is a bad reply, never an escaped conversion error.
TEST(ReplyFaults, ContentRange) {
  const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
  const auto bad = [](const std::string& quoted) {
    return BadReply(brBadContentRange,
                    "Bad reply: Content-Range \"" + quoted + "\" is not a range");
  };
  const auto ranged = [&](const std::string& range) {
    return partial + "Content-Range: " + range + "\r\nContent-Length: 5\r\n\r\nhello";
  };
  RunTable({
      {"range with its length", ranged("bytes 0-4/10"), TFault::kNone, 0, Body("hello")},
      {"range of an unknown length", ranged("bytes 5-9/*"), TFault::kNone, 0, Body("hello")},
      {"range past 2^32", ranged("bytes 4294967296-4294967300/5000000000"), TFault::kNone, 0,
       Body("hello")},
      {"another unit", ranged("items 0-4/5"), TFault::kNone, 0, Body("hello")},
      {"unsatisfied range",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes "
       "*/1000\r\nContent-Length: 0\r\n\r\n",
       TFault::kNone, 0, ReplyError("HTTP/1.1 416 Range Not Satisfiable", 416, "")},
      {"empty", ranged(""), TFault::kNone, 0, bad("")},
      {"no unit", ranged("0-4/10"), TFault::kNone, 0, bad("0-4/10")},
      {"last before first", ranged("bytes 5-4/10"), TFault::kNone, 0, bad("bytes 5-4/10")},
      {"length not past the last", ranged("bytes 0-9/9"), TFault::kNone, 0, bad("bytes 0-9/9")},
      {"signed position", ranged("bytes -1-4/10"), TFault::kNone, 0, bad("bytes -1-4/10")},
      {"letters", ranged("bytes a-b/c"), TFault::kNone, 0, bad("bytes a-b/c")},
      {"unsatisfied without a length", ranged("bytes */*"), TFault::kNone, 0, bad("bytes */*")},
      {"position beyond 63 bits", ranged("bytes 0-9223372036854775808/*"), TFault::kNone, 0,
       bad("bytes 0-9223372036854775808/*")},
      {"two different lines",
       partial + "Content-Range: bytes 0-4/10\r\nContent-Range: bytes 0-4/11\r\n"
                 "Content-Length: 5\r\n\r\nhello",
       TFault::kNone, 0, bad("bytes 0-4/11")},
  });
}

TEST(ReplyFaults, PeerClosesOrResets) {
  const std::string length = kOk + "Content-Length: 10\r\n\r\nhello";
  const std::string chunked = kChunked + "5\r\nhello\r\n10\r\n0123456789";
  RunTable({
      {"close before the status line", "", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"close mid status line", "HTTP/1.1 20", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      // A close inside the header block ends it; a 2xx on a closed connection is then no
      // reply the cycle can finish.
      {"close mid header, 200", kOk + "Content-Length: 5\r\nX-A: b", TFault::kNone, 0,
       PROXYTEST_FAILS(EHTTPRequestFailure, "Undefined situation")},
      // The unfinished line stays in the input and the error's body runs to the close.
      {"close mid header, 404", "HTTP/1.1 404 Not Found\r\nX-A: b", TFault::kNone, 0,
       ReplyError("HTTP/1.1 404 Not Found", 404, "X-A: b")},
      // A body with a length that the close cuts short fails, and keeps what arrived.
      {"close mid body, length", length, TFault::kNone, 0, CutShort("hello", 10)},
      {"close mid trailer fields", kChunked + "5\r\nhello\r\n0\r\nX-Trailer: 1", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"close mid body, until close", kOk + "\r\nhel", TFault::kNone, 0, Body("hel")},
      {"close mid chunk data", kChunked + "5\r\nhel", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"close mid chunk size", kChunked + "5\r\nhello\r\n1", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"close before the last chunk", chunked + "\r\n", TFault::kNone, 0,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"close after n bytes, in the status line", length, TFault::kCloseAfter, 4,
       PROXYTEST_FAILS(EConnClosedGracefully, kClosed)},
      {"reset before the status line", length, TFault::kResetAfter, 0,
       PROXYTEST_FAILS(ESocketError, kReset)},
      // The reset may overtake bytes sent before it: either way the call fails with it.
      {"reset mid body, until close", kOk + "\r\nhel", TFault::kResetAfter, 20,
       PROXYTEST_FAILS(ESocketError, kReset)},
      {"reset mid chunk", chunked, TFault::kResetAfter, chunked.size(),
       PROXYTEST_FAILS(ESocketError, kReset)},
  });
}

TEST(ReplyFaults, SilentAndDrippingPeers) {
  RunTable({
      {"silent before the status line", "", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply from 127.0.0.1:")},
      {"silent mid header", kOk + "Content-Length: 5\r\n", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      {"silent mid body, length", kOk + "Content-Length: 10\r\n\r\nhello", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      {"silent mid body, until close", kOk + "\r\nhello", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      {"silent mid chunk", kChunked + "5\r\nhel", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      // A complete framed body needs nothing more from the peer.
      {"silent after a complete length body", kOk + "Content-Length: 5\r\n\r\nhello",
       TFault::kStopSending, 0, Body("hello")},
      {"silent after the last chunk", kChunked + "5\r\nhello\r\n0\r\n\r\n", TFault::kStopSending, 0,
       Body("hello")},
      {"drip, length", kOk + "Content-Length: 5\r\n\r\nhello", TFault::kDrip, 0, Body("hello")},
      {"drip, chunked", kChunked + "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", TFault::kDrip, 0,
       Body("helloabc")},
      {"drip, error reply",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 12\r\n\r\n"
       "0123456789ab",
       TFault::kDrip, 0, ReplyError("HTTP/1.1 500 Internal Server Error", 500, "0123456789ab")},
  });
}

TEST(ReplyFaults, LengthsAndChunkSizes) {
  const std::string chunkedWithLength =
      kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  RunTable({
      // Not a plain non-negative decimal: a bad reply, never "no length, read until close".
      {"negative length", kOk + "Content-Length: -5\r\n\r\nhello", TFault::kNone, 0,
       BadLength("-5")},
      {"length not a number", kOk + "Content-Length: abc\r\n\r\nhello", TFault::kNone, 0,
       BadLength("abc")},
      {"length with letters after it", kOk + "Content-Length: 6badness\r\n\r\nhello", TFault::kNone,
       0, BadLength("6badness")},
      {"length with a CR in it", kOk + "Content-Length: 5\r5\r\n\r\nhello", TFault::kNone, 0,
       BadLength("5\\x0D5")},
      {"empty length", kOk + "Content-Length:\r\n\r\nhello", TFault::kNone, 0, BadLength("")},
      // 2^64 + 5 and 2^65 are out of range: they must not wrap round to 5 or 0.
      {"length 2^64 + 5", kOk + "Content-Length: 18446744073709551621\r\n\r\nhello", TFault::kNone,
       0, BadLength("18446744073709551621")},
      {"length 2^65", kOk + "Content-Length: 36893488147419103232\r\n\r\nhello", TFault::kNone, 0,
       BadLength("36893488147419103232")},
      // Lengths beyond 32 bits are lengths: 2^32 + 5 is not 5, so five bytes are short.
      {"length beyond 32 bits", kOk + "Content-Length: 4294967301\r\n\r\nhello", TFault::kNone, 0,
       CutShort("hello", 4294967301)},
      {"length 2^31", kOk + "Content-Length: 2147483648\r\n\r\nhello", TFault::kNone, 0,
       CutShort("hello", 2147483648)},
      {"length with blanks", kOk + "Content-Length:   5  \r\n\r\nhelloXX", TFault::kNone, 0,
       Body("hello")},
      // Two different lengths: there is no telling where the body ends.
      {"two lengths", kOk + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello", TFault::kNone, 0,
       BadReply(brConflictingLengths, "Bad reply: two different Content-Length values, 3 and 5")},
      {"two lengths in one line", kOk + "Content-Length: 44, 6\r\n\r\nhello", TFault::kNone, 0,
       BadReply(brConflictingLengths, "Bad reply: two different Content-Length values, 44 and 6")},
      // The same length repeated is one length.
      {"one length twice", kOk + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       TFault::kNone, 0, Body("hello")},
      {"one length twice in one line", kOk + "Content-Length: 5, 5\r\n\r\nhelloXX", TFault::kNone,
       0, Body("hello")},
      // Chunked wins over any length.
      {"length and chunked", chunkedWithLength, TFault::kNone, 0, Body("hello")},
      {"chunk size beyond 32 bits", kChunked + "FFFFFFFFF\r\nhello", TFault::kNone, 0,
       BadReply(brChunkSizeTooLarge, "Chunk size FFFFFFFFF is too large")},
      {"chunk size 2^31", kChunked + "80000000\r\nhello", TFault::kNone, 0,
       BadReply(brChunkSizeTooLarge, "Chunk size 80000000 is too large")},
      {"chunk size with leading zeros", kChunked + "000000000005\r\nhello\r\n0\r\n\r\n",
       TFault::kNone, 0, Body("hello")},
      {"chunk size upper case", kChunked + "A\r\n0123456789\r\n0\r\n\r\n", TFault::kNone, 0,
       Body("0123456789")},
      // Not hexadecimal: a bad reply, not the last chunk.
      {"chunk size negative", kChunked + "-1\r\nhello\r\n", TFault::kNone, 0,
       BadReply(brBadChunkSize, "Bad reply: chunk size line \"-1\" is not a hexadecimal size")},
      {"chunk size 0x prefix", kChunked + "0x5\r\nhello\r\n", TFault::kNone, 0,
       BadReply(brBadChunkSize, "Bad reply: chunk size line \"0x5\" is not a hexadecimal size")},
      {"chunk size is a word", kChunked + "5\r\nhello\r\nzero\r\n\r\n", TFault::kNone, 0,
       BadReply(brBadChunkSize, "Bad reply: chunk size line \"zero\" is not a hexadecimal size")},
      {"chunk extension", kChunked + "5;name=value\r\nhello\r\n0\r\n\r\n", TFault::kNone, 0,
       Body("hello")},
      {"chunk extension after a blank", kChunked + "5 ; name\r\nhello\r\n0\r\n\r\n", TFault::kNone,
       0, Body("hello")},
      // Trailer fields are read up to the blank line and dropped; a silent peer after them
      // costs nothing.
      {"trailer fields", kChunked + "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", TFault::kNone, 0,
       Body("hello")},
      {"trailer fields, then silence", kChunked + "5\r\nhello\r\n0\r\nX-A: 1\r\n\r\n",
       TFault::kStopSending, 0, Body("hello")},
  });
}

// Only chunked is a transfer coding the client decodes; coding names ignore letter case.
TEST(ReplyFaults, TransferCodings) {
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  auto cannotDecode = [](const std::string& value) {
    return BadReply(brUnsupportedCoding, "The reply's transfer coding \"" + value +
                                             "\" cannot be decoded: only chunked can");
  };
  RunTable({
      {"Chunked with a capital C", kOk + "Transfer-Encoding: Chunked\r\n\r\n" + body, TFault::kNone,
       0, Body("hello")},
      {"gzip, chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n" + body, TFault::kNone, 0,
       cannotDecode("gzip, chunked")},
      {"gzip alone", kOk + "Transfer-Encoding: gzip\r\n\r\nhello", TFault::kNone, 0,
       cannotDecode("gzip")},
      {"chunked, then gzip", kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n" + body, TFault::kNone,
       0, cannotDecode("chunked, gzip")},
      {"gzip and chunked on two lines",
       kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + body, TFault::kNone,
       0, cannotDecode("gzip")},
      {"gzip with a length", kOk + "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\nhello",
       TFault::kNone, 0, cannotDecode("gzip")},
  });
}

// A reply with both framings is read as chunked, and its connection is not used again: the
// bytes a length would have framed differently could be a smuggled reply.
TEST(ReplyFaults, ChunkedWithLengthClosesTheConnection) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
      .StayOpen();
  server.OnConnection(1).ExpectUntil("\r\n\r\n").Send(kNextReply).Close();
  THTTP client;
  test::PrepareClient(client);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  EXPECT_EQ(client.GetAsText(url), "hello");
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.GetAsText(url), "next");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(ReplyFaults, BodiesWhereNoneBelongs) {
  RunTable({
      {"204 with a length and bytes", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello",
       TFault::kNone, 0, Body("")},
      // The peer stays open: a reply that is read as having no body does not wait for one.
      {"204 with a length, silent", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
       TFault::kStopSending, 0, Body("")},
      {"HEAD with a length, silent", kOk + "Content-Length: 5\r\n\r\n", TFault::kStopSending, 0,
       Body(""), hmHead},
      {"HEAD chunked, silent", kChunked, TFault::kStopSending, 0, Body(""), hmHead},
      // 304 is an error reply here, and like 204 it ends with its header block.
      {"304 with a body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello",
       TFault::kNone, 0, ReplyError("HTTP/1.1 304 Not Modified", 304, "")},
      {"304 with a length, silent", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n",
       TFault::kStopSending, 0, ReplyError("HTTP/1.1 304 Not Modified", 304, ""), hmGet, false},
  });
}

// The bytes a reply carries where it has no body, and the trailer fields after a chunked body,
// must not be read as the next reply on a kept connection.
TEST(ReplyFaults, NoBodyRepliesDoNotLeakIntoTheNextReply) {
  struct Case {
    const char* name;
    std::string first;
    THTTPMethod method;
    std::string firstBody;
  } cases[] = {
      {"204 with bytes", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", hmGet, ""},
      {"HEAD with bytes", kOk + "Content-Length: 5\r\n\r\nhello", hmHead, ""},
      {"304 with bytes", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", hmGet, ""},
      // The trailer fields belong to the chunked reply, not to the next one.
      {"chunked with trailer fields", kChunked + "5\r\nhello\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n",
       hmGet, "hello"},
  };
  const std::string second = kOk + "Content-Length: 6\r\n\r\nsecond";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer server;
    for (std::size_t i = 0; i < 2; ++i) {
      test::Script& script = server.OnConnection(i).ExpectUntil("\r\n\r\n");
      if (i == 0) script.Send(c.first);
      script.ExpectUntil("\r\n\r\n").Send(second).Close();
    }
    THTTP client;
    test::PrepareClient(client);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
    // The first call succeeds or, for the 304, fails with the reply; either way it hands
    // back no body.
    const test::TObserved first = test::Observe([&](platform::TStringStream& sink) {
      client.ExecuteRequest(c.method, url, nullptr, &sink);
    });
    EXPECT_EQ(first.body, c.firstBody);
    test::TObserved next = test::Observe(
        [&](platform::TStringStream& sink) { client.ExecuteRequest(hmGet, url, nullptr, &sink); });
    test::ExpectOutcome(next, Body("second"), "the next call");
  }
}

// A body with a length that the close cuts short fails, and keeps every byte that arrived, however
// the bytes were cut into receives: here the head arrives first, then the body one byte at a time.
TEST(ReplyFaults, BodyCutShortKeepsEveryByteThatArrived) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(kOk + "Content-Length: 10\r\n\r\n")
      .Pause(50)
      .SendDrip("hello", 1)
      .Close();
  THTTP client;
  test::PrepareClient(client);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  test::ExpectOutcome(
      test::Observe([&](platform::TStringStream& sink) { client.GetToStream(url, &sink); }),
      CutShort("hello", 10), "length 10, five bytes dripped, then a close");
}

// A peer can send header lines or interim replies without end; the client gives up after a
// bound instead of growing without limit or waiting for ever, and does not use the connection
// again.
const std::string kHeaderBlockTooLarge = "Reply header block is too large.";
const std::string kTooManyInterimReplies = "Too many interim replies.";

TEST(ReplyFaults, HeaderBlockWithoutEndIsRefused) {
  std::string manyLines = kOk;
  for (int i = 0; i < 12000; ++i)
    manyLines += "X-Filler: " + std::to_string(i) + "\r\n";
  std::string longLines = kOk;
  for (int i = 0; i < 80; ++i)
    longLines += "X-Long: " + std::string(16000, 'a') + "\r\n";
  RunTable({
      {"12000 header lines, then silence", manyLines, TFault::kStopSending, 0,
       BadReply(brHeaderBlockTooLarge, kHeaderBlockTooLarge)},
      {"80 lines of 16000 bytes, then silence", longLines, TFault::kStopSending, 0,
       BadReply(brHeaderBlockTooLarge, kHeaderBlockTooLarge)},
  });
}

TEST(ReplyFaults, InterimRepliesWithoutEndAreRefused) {
  std::string interim;
  for (int i = 0; i < 1000; ++i)
    interim += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string endlessAfter100 = "HTTP/1.1 100 Continue\r\n\r\n" + kOk;
  for (int i = 0; i < 12000; ++i)
    endlessAfter100 += "X-Filler: " + std::to_string(i) + "\r\n";
  const std::string reply = kOk + "Content-Length: 2\r\n\r\nhi";
  RunTable({
      // Every 1xx but 101 is an interim reply, skipped like 100.
      {"102 Processing, then the reply", "HTTP/1.1 102 Processing\r\n\r\n" + reply, TFault::kNone,
       0, Body("hi")},
      {"103 Early Hints with a header, then the reply",
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + reply, TFault::kNone,
       0, Body("hi")},
      {"an unknown 1xx, then the reply", "HTTP/1.1 199 Whatever\r\n\r\n" + reply, TFault::kNone, 0,
       Body("hi")},
      {"100 and 103, then the reply",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n" + reply, TFault::kNone, 0,
       Body("hi")},
      // No upgrade was asked for.
      {"101 Switching Protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
       TFault::kNone, 0, ReplyError("HTTP/1.1 101 Switching Protocols", 101, "")},
      // After an interim reply the header block is bounded like any other.
      {"100, then a header block without end", endlessAfter100, TFault::kStopSending, 0,
       BadReply(brHeaderBlockTooLarge, kHeaderBlockTooLarge)},
      {"100, then silence in the header block",
       "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n", TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      {"100, then silence before the status line", "HTTP/1.1 100 Continue\r\n\r\n",
       TFault::kStopSending, 0,
       PROXYTEST_FAILS_STARTING(EReadTimeout, "Read Timeout (reply body from 127.0.0.1:")},
      {"1000 interim replies, then silence", interim, TFault::kStopSending, 0,
       BadReply(brTooManyInterimReplies, kTooManyInterimReplies)},
      // A few are an ordinary reply.
      {"three interim replies, then the reply",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
           kOk + "Content-Length: 2\r\n\r\nhi",
       TFault::kNone, 0, Body("hi")},
  });
}

// A length is what the peer announces, not what arrived: the sink grows with the bytes that
// come, whatever the length says (here 1.9 GB, then five bytes and a close, which fails the
// call).
TEST(ReplyFaults, AnnouncedLengthReservesNoMemory) {
  // Bytes a reader may reserve ahead of the data.
  constexpr int64_t kReserveLimit = 1 << 20;
  class TRecordingSink : public platform::TStringStream {
   public:
    void SetSize(int64_t size) override {
      largest = std::max(largest, size);
      // Refuse to allocate what the fault would ask for; writes still grow the stream.
      if (size <= kReserveLimit) platform::TStringStream::SetSize(size);
    }
    int64_t largest = 0;
  };
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectUntil("\r\n\r\n")
      .Send(kOk + "Content-Length: 1899767686\r\n\r\nhello")
      .Close();
  THTTP client;
  test::PrepareClient(client);
  TRecordingSink sink;
  EXPECT_THROW(
      client.GetToStream("http://127.0.0.1:" + std::to_string(server.Port()) + "/x", &sink),
      EHTTPBadReply);
  EXPECT_EQ(sink.DataString(), "hello");
  EXPECT_LE(sink.largest, kReserveLimit);
}

}  // namespace
}  // namespace proxytest
