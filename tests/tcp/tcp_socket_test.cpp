#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "socket/io_handler_socket.h"
#include "stack/socket_error.h"
#include "tcp/connection_intercept.h"
#include "tcp/tcp_client.h"
#include "tests/support/loopback.h"
#include "tests/support/mark_recording_handler.h"
#include "tests/support/open_handles.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

// The connection and client over real sockets on loopback, against the scripted server.
namespace proxytest {
namespace {

using test::MarkRecordingHandler;
using test::Script;
using test::ScriptedServer;

// Records the size of every send the connection asks for.
class RecordingSocketHandler : public TIOHandlerSocket {
 public:
  using TIOHandlerSocket::TIOHandlerSocket;
  int32_t SendBytes(const void* buffer, int32_t count) override {
    requested.push_back(count);
    return TIOHandlerSocket::SendBytes(buffer, count);
  }
  std::vector<int32_t> requested;
};

// Counts what is written and keeps nothing.
class TCountingStream : public platform::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    written_ += count;
    return count;
  }
  int64_t Seek(int64_t, platform::TSeekOrigin) override { return written_; }
  int64_t Written() const { return written_; }

 private:
  int64_t written_ = 0;
};

std::string Letters(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.OnStatus = [this](TComponent*, TStatus, const std::string& text) {
      log.push_back(text);
    };
    client.OnConnected = [this](TComponent*) { log.push_back("OnConnected"); };
    client.OnDisconnected = [this](TComponent*) { log.push_back("OnDisconnected"); };
  }

  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }

  ScriptedServer server;
  TTCPClient client;
  std::vector<std::string> log;
};

TEST_F(SocketClientTest, OpenConnectionByNameReportsResolvingConnectingConnected) {
  client.SetHost("localhost");
  client.OpenConnection();
  EXPECT_TRUE(client.OwnsIOHandler);
  EXPECT_NE(client.SocketLink(), nullptr);
  EXPECT_EQ(log,
            (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                      "Connected.", "OnConnected"}));
  client.CloseConnection();
  EXPECT_EQ(client.IOHandler(), nullptr) << "a handler the client made goes with the close";
}

TEST_F(SocketClientTest, OpenConnectionByAddressSkipsResolving) {
  client.OpenConnection();
  EXPECT_EQ(log,
            (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "OnConnected"}));
  EXPECT_THROW(client.OpenConnection(), EAlreadyConnected);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(SocketClientTest, RefusedConnectRaisesTheSocketErrorAndKeepsTheHandler) {
  const test::RefusingPort refusing;
  client.SetPort(refusing.Port());
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAECONNREFUSED);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IsConnected());
  EXPECT_NE(client.IOHandler(), nullptr);
  client.SetPort(server.Port());
  client.OpenConnection();
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(SocketClientTest, SilentPeerTimesOutAndTheConnectionStaysUsable) {
  server.OnConnection(0).ExpectLine().Send("late\r\n").StayOpen();
  client.ReadTimeout = 100;
  client.OpenConnection();
  try {
    client.ReadLine();
    FAIL() << "no exception";
  } catch (const EReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
  EXPECT_TRUE(client.IsConnected());
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.WriteLine("go");
  EXPECT_EQ(client.ReadLine(), "late");
}

// After a receive that filled its buffer, the next one first takes what is already there; when
// nothing is, it must still wait, and no longer than the read time-out.
TEST_F(SocketClientTest, ReadsAfterAFullReceiveKeepTheReadTimeOut) {
  const std::string full(32768, 'a');
  server.OnConnection(0).ExpectLine().Send(full + full).ExpectLine().Send("late\r\n").StayOpen();
  client.ReadTimeout = 100;
  client.OpenConnection();
  client.WriteLine("go");
  platform::TStringStream sink;
  client.ReadIntoStream(&sink, 2 * 32768, false);
  EXPECT_EQ(sink.DataString(), full + full);
  try {
    client.ReadLine();
    FAIL() << "no exception";
  } catch (const EReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.WriteLine("go");
  EXPECT_EQ(client.ReadLine(), "late");
}

// The highest mark the handler was asked for; for a body of known length (length >= 0), every
// mark must stay within what the body still owed when it was asked for.
int32_t HighestMark(const MarkRecordingHandler& handler, int64_t length) {
  for (const MarkRecordingHandler::Mark& mark : handler.marks) {
    if (length >= 0 && mark.bytes > 1) {
      EXPECT_LE(mark.bytes, length - mark.received_before) << "a mark above what is still owed";
    }
  }
  return handler.HighestMark();
}

// After a body the mark is gone, asked for and on the socket, and the next reply on the
// connection ("late" after a "go" line) reads as ever.
void ExpectTheMarkGoneAndTheNextReplyRead(TTCPClient& client, const MarkRecordingHandler& handler) {
  ASSERT_FALSE(handler.marks.empty());
  EXPECT_EQ(handler.marks.back().bytes, 1);
  int mark = -1;
  socklen_t length = sizeof mark;
  getsockopt(handler.Endpoint()->OsSocket, SOL_SOCKET, SO_RCVLOWAT, &mark, &length);
  EXPECT_EQ(mark, 1);
  client.WriteLine("go");
  EXPECT_EQ(client.ReadLine(), "late");
}

// Reads a body of count bytes (or until the close) from the peer after a "go" line, through the
// recording handler.
std::string ReadUnderMarks(TTCPClient& reader, MarkRecordingHandler& handler, int32_t count,
                           bool until_closed) {
  reader.SetIOHandler(&handler);
  reader.ReadTimeout = 3000;
  reader.OpenConnection();
  reader.WriteLine("go");
  platform::TStringStream sink;
  reader.ReadIntoStream(&sink, count, until_closed);
  return sink.DataString();
}

// A body that comes in 4 KiB pieces (a proxy's writes) is waited for under a mark that never
// asks for more than the body still owes, so its end is not waited out; the mark is gone after
// it, and the next reply on the connection reads as ever.
TEST_F(SocketClientTest, ABodyInSmallPiecesIsReadUnderAMarkUpToItsEnd) {
  const std::string body = Letters(200 * 1024 + 100);
  Script& script = server.OnConnection(0).ExpectLine();
  for (size_t at = 0; at < body.size(); at += 4096)
    script.Send(body.substr(at, 4096)).Pause(1);
  script.ExpectLine().Send("late\r\n").StayOpen();
  MarkRecordingHandler handler;
  EXPECT_EQ(ReadUnderMarks(client, handler, static_cast<int32_t>(body.size()), false), body);
  const int32_t highest = HighestMark(handler, static_cast<int64_t>(body.size()));
  EXPECT_GE(highest, 16 * 1024) << "the small pieces were waited for under a mark";
  EXPECT_LE(highest, 64 * 1024);
  ExpectTheMarkGoneAndTheNextReplyRead(client, handler);
}

// A bulk body that fills the largest receives is waited for under a mark of as much, so that a
// fast sender does not wake the reader per segment; the mark stays within what a body of known
// length owes, the close ends a body that runs until it, and the mark is gone after both.
TEST_F(SocketClientTest, ABulkBodyIsWaitedForUnderTheLargestReceive) {
  const std::string body = Letters(3 * 1024 * 1024 + 100);
  for (const bool until_closed : {false, true}) {
    SCOPED_TRACE(until_closed ? "until the close" : "of known length");
    test::ScriptedServer bulk;
    // The handler sets the pace: the body goes out in one send.
    Script& script = bulk.OnConnection(0).ExpectLine().Send(body);
    if (until_closed) {
      script.Close();
    } else {
      script.StayOpen();
    }
    TTCPClient reader;
    reader.SetHost("127.0.0.1");
    reader.SetPort(bulk.Port());
    MarkRecordingHandler handler;
    handler.fill_up_to = static_cast<int64_t>(body.size());
    const std::string read = ReadUnderMarks(
        reader, handler, until_closed ? -1 : static_cast<int32_t>(body.size()), until_closed);
    EXPECT_EQ(read.size(), body.size());
    EXPECT_TRUE(read == body);
    const int32_t highest =
        HighestMark(handler, until_closed ? -1 : static_cast<int64_t>(body.size()));
    EXPECT_EQ(highest, 128 * 1024) << "the bulk body was waited for under the largest receive";
    // After a close nothing more is read from the socket.
    if (!until_closed) {
      ASSERT_FALSE(handler.marks.empty());
      EXPECT_EQ(handler.marks.back().bytes, 1);
    }
  }
}

// The parts of an open-ended body (a chunked body's chunks, each sent on its own) share their
// body's waits: once it comes in bulk, a wait sleeps until the largest receive has come, past
// the end of the part it reads; the short last part still ends within the read, and after the
// body the mark is gone and the next reply on the connection reads as ever.
TEST_F(SocketClientTest, PartsOfAnOpenEndedBodyAreWaitedForTogether) {
  constexpr size_t kPart = 32 * 1024;
  const std::string body = Letters(40 * kPart + 100);
  Script& script = server.OnConnection(0).ExpectLine();
  for (size_t at = 0; at < body.size(); at += kPart)
    script.Send(body.substr(at, kPart));
  script.ExpectLine().Send("late\r\n").StayOpen();
  MarkRecordingHandler handler;
  handler.fill_up_to = static_cast<int64_t>(body.size());
  client.SetIOHandler(&handler);
  client.ReadTimeout = 3000;
  client.OpenConnection();
  client.WriteLine("go");
  platform::TStringStream sink;
  client.BeginOpenEndedBody();
  for (size_t at = 0; at < body.size(); at += kPart)
    client.ReadIntoStream(&sink, static_cast<int32_t>(std::min(kPart, body.size() - at)), false);
  client.EndOpenEndedBody();
  EXPECT_TRUE(sink.DataString() == body);
  EXPECT_EQ(HighestMark(handler, -1), 128 * 1024) << "the parts were waited for together";
  ExpectTheMarkGoneAndTheNextReplyRead(client, handler);
}

// A body until the close has no count to run out: one of more than 2 GiB is read to its end.
TEST_F(SocketClientTest, ABodyUntilTheCloseIsReadPastTwoGibibytes) {
  constexpr int64_t kBlock = 1 << 20;
  constexpr int64_t kBlocks = 2049;  // 2 GiB and 1 MiB
  server.OnConnection(0)
      .ExpectLine()
      .HandOff([&](int fd) {
        const std::string block(kBlock, 'x');
        for (int64_t i = 0; i < kBlocks; ++i) {
          for (size_t at = 0; at < block.size();) {
            const ssize_t sent = send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) return;
            at += static_cast<size_t>(sent);
          }
        }
      })
      .Close();
  int32_t last_total = 0;
  client.OnWork = [&](TComponent*, TWorkMode, int32_t total) { last_total = total; };
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  client.WriteLine("go");
  TCountingStream sink;
  client.ReadIntoStream(&sink, -1, true);
  EXPECT_EQ(sink.Written(), kBlock * kBlocks);
  // The 32-bit running total stops at its largest value rather than wrapping.
  EXPECT_EQ(last_total, std::numeric_limits<int32_t>::max());
}

// Pieces far below the mark, each within the read time-out but all together far beyond it,
// keep the read alive: the mark never turns a slow peer into a time-out.
TEST_F(SocketClientTest, APeerDrippingBelowTheMarkKeepsTheReadAlive) {
  const std::string body = Letters(120 * 1024);
  Script& script = server.OnConnection(0).ExpectLine();
  size_t at = 0;
  for (; at < 20 * 1024; at += 4096)
    script.Send(body.substr(at, 4096));
  for (int piece = 0; piece < 8; ++piece, at += 500)
    script.Pause(40).Send(body.substr(at, 500));
  script.Send(body.substr(at)).StayOpen();
  client.ReadTimeout = 150;
  client.OpenConnection();
  client.WriteLine("go");
  platform::TStringStream sink;
  client.ReadIntoStream(&sink, static_cast<int32_t>(body.size()), false);
  EXPECT_EQ(sink.DataString(), body);
}

TEST_F(SocketClientTest, PeerCloseRaisesClosedGracefullyAndFiresDisconnectOnce) {
  server.OnConnection(0).Close();
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  try {
    client.ReadLine();
    FAIL() << "no exception";
  } catch (const EConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_FALSE(client.IsConnected());
  EXPECT_THROW(client.ReadLine(), EConnClosedGracefully);
  EXPECT_EQ(Count("OnDisconnected"), 1);
  EXPECT_EQ(Count("Disconnected."), 1);
}

TEST_F(SocketClientTest, PartialLineBeforeCloseStaysReadable) {
  server.OnConnection(0).Send("abc").Close();
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  EXPECT_EQ(client.ReadLine(), "");
  EXPECT_TRUE(client.LineTimedOut);
  EXPECT_THROW(client.ReadLine(), EConnClosedGracefully);
  EXPECT_EQ(client.TakeAvailableInput(), "abc");
}

TEST_F(SocketClientTest, LinesArrivingByteByByte) {
  server.OnConnection(0).SendDrip("one\r\ntwo\r\r\n").StayOpen();
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  EXPECT_EQ(client.ReadLine("\r\n"), "one");
  EXPECT_EQ(client.ReadLine(), "two\r");
}

TEST_F(SocketClientTest, ConnectAndReadAll) {
  server.OnConnection(0).Send("abc").Close();
  client.ReadTimeout = test::kWaitTimeoutMs;
  EXPECT_EQ(client.ConnectAndReadAll(), "abc");
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(log.back(), "Disconnected.");
}

TEST_F(SocketClientTest, StreamIsWrittenInSendBufferSizedChunks) {
  server.OnConnection(0).ExpectBytes(100000).StayOpen();
  RecordingSocketHandler handler;
  client.SetIOHandler(&handler);
  client.OpenConnection();
  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i % 26);
  platform::TStringStream stream(body);
  client.WriteFromStream(&stream, true, false, 0);
  EXPECT_EQ(handler.requested, (std::vector<int32_t>{32768, 32768, 32768, 1696}));
  ASSERT_TRUE(server.WaitReceived(0, body.size()));
  EXPECT_EQ(server.Received(0), body);
}

TEST_F(SocketClientTest, BufferedHeadGoesOutInOneSend) {
  RecordingSocketHandler handler;
  client.SetIOHandler(&handler);
  client.OpenConnection();
  client.BeginWriteBuffering(-1);
  client.WriteLine("GET / HTTP/1.0");
  client.WriteLine("Host: 127.0.0.1");
  client.WriteLine("");
  client.EndWriteBuffering();
  const std::string head = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(handler.requested, (std::vector<int32_t>{static_cast<int32_t>(head.size())}));
  ASSERT_TRUE(server.WaitReceived(0, head.size()));
  EXPECT_EQ(server.Received(0), head);
}

TEST_F(SocketClientTest, InterceptsWrapOnSendAndUnwrapOnReceive) {
  server.OnConnection(0).ExpectBytes(8).Send("[yo]").StayOpen();
  TConnectionIntercept brackets;
  brackets.OnSend = [](TConnectionIntercept*, platform::TStream* stream) {
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    stream->WriteString("[" + bytes + "]");
  };
  brackets.OnReceive = [](TConnectionIntercept*, platform::TStream* stream) {
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetSize(0);
    stream->WriteString(bytes.substr(1, bytes.size() - 2));
  };
  client.SetIntercept(&brackets);
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  EXPECT_EQ(brackets.AttachedConnection(), &client);
  client.WriteText("hello!");
  char reply[2];
  client.ReadExact(reply, 2);
  EXPECT_EQ(std::string(reply, 2), "yo");
  EXPECT_EQ(server.Received(0), "[hello!]");
  client.CloseConnection();
  EXPECT_EQ(brackets.AttachedConnection(), nullptr);
}

TEST_F(SocketClientTest, FileIsServedByTheKernelOverAPlainSocket) {
  test::TempDir dir;
  const std::string content(50000, 'k');
  const std::string path = dir.Write("file.bin", content);
  server.OnConnection(0).ExpectBytes(content.size()).StayOpen();
  int work_events = 0;
  client.OnWork = [&](TComponent*, TWorkMode, int32_t) { ++work_events; };
  client.OpenConnection();
  EXPECT_EQ(client.WriteFileContents(path, true), 50000);
  ASSERT_TRUE(server.WaitReceived(0, content.size()));
  EXPECT_EQ(server.Received(0), content);
  EXPECT_EQ(work_events, 0) << "the kernel path reports no work";
}

TEST_F(SocketClientTest, NumericRepliesFromTheServer) {
  server.OnConnection(0)
      .Send("220-Welcome\r\n220-second line\r\n220 ready\r\n")
      .ExpectLine()
      .Send("550 no such user\r\n")
      .StayOpen();
  client.ReadTimeout = test::kWaitTimeoutMs;
  client.OpenConnection();
  EXPECT_EQ(client.ExpectReply({220}), 220);
  EXPECT_EQ(client.LastReply().Text().Count(), 3);
  try {
    client.SendCommand("VRFY bob", {250});
    FAIL() << "no exception";
  } catch (const EProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyStatus, 550);
    EXPECT_STREQ(e.what(), "no such user\r\n");
  }
  EXPECT_EQ(server.Received(0), "VRFY bob\r\n");
}

TEST(SocketReplyTest, ReplyCasesDeliveredWholeAndByteByByte) {
  struct Case {
    std::string wire;
    int32_t code;
    int32_t lines;
  };
  const std::vector<Case> cases = {
      {"250 OK\r\n", 250, 1},
      {"220-Welcome\r\n220-second line\r\n220 ready\r\n", 220, 3},
      {"230-one\r\nab\r\n", 230, 2},
      {"abc\r\n", 0, 1},
  };
  for (const Case& row : cases) {
    for (bool drip : {false, true}) {
      SCOPED_TRACE(test::Printable(row.wire) + (drip ? " dripped" : " whole"));
      ScriptedServer server;
      Script& script = server.OnConnection(0);
      (drip ? script.SendDrip(row.wire) : script.Send(row.wire)).StayOpen();
      TTCPClient client;
      client.SetHost("127.0.0.1");
      client.SetPort(server.Port());
      client.ReadTimeout = test::kWaitTimeoutMs;
      client.OpenConnection();
      EXPECT_EQ(client.ExpectReply({}), row.code);
      EXPECT_EQ(client.LastReply().Text().Count(), row.lines);
    }
  }
}

TEST_F(SocketClientTest, NoDescriptorLeaksOverManyConnections) {
  constexpr int kConnections = 300;
  constexpr int kRefused = 50;
  const test::RefusingPort closed;
  const int before = test::OpenHandleCount();
  for (int i = 0; i < kConnections; ++i) {
    TTCPClient each;
    each.SetHost("127.0.0.1");
    each.SetPort(server.Port());
    each.OpenConnection();
    each.WriteLine("x");
    if (i % 2 == 0) each.CloseConnection();  // the others close when destroyed
  }
  for (int i = 0; i < kRefused; ++i) {
    TTCPClient refused;
    refused.SetHost("127.0.0.1");
    refused.SetPort(closed.Port());
    EXPECT_THROW(refused.OpenConnection(), ESocketError);
  }
  ASSERT_TRUE(server.WaitForConnections(kConnections));
  for (int i = 0; i < kConnections; ++i)
    ASSERT_TRUE(server.WaitFinished(i));
  EXPECT_EQ(test::OpenHandleCount(), before);
}

}  // namespace
}  // namespace proxytest
