#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "component/anti_freeze.h"
#include "platform/stream.h"
#include "stack/socket_error.h"
#include "tcp/connection_intercept.h"
#include "tcp/tcp_connection.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

using test::MemoryIOHandler;

std::vector<size_t> SendSizes(const MemoryIOHandler& io) {
  std::vector<size_t> sizes;
  for (const std::string& piece : io.Sends())
    sizes.push_back(piece.size());
  return sizes;
}

class ConnectionWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection.SetIOHandler(&io);
    connection.OnDisconnected = [this](TComponent*) { ++disconnects; };
  }

  MemoryIOHandler io;
  TTCPConnection connection;
  int disconnects = 0;
};

TEST_F(ConnectionWriteTest, EmptyTextSendsNothingAndChecksNothing) {
  TTCPConnection bare;
  bare.WriteText("");
  connection.WriteText("");
  EXPECT_TRUE(io.Sends().empty());
}

TEST_F(ConnectionWriteTest, LinesAndIntegers) {
  connection.WriteLine("");
  connection.WriteLine("HELO");
  connection.WriteInt32(258, true);
  EXPECT_EQ(io.Sent(), std::string("\r\nHELO\r\n\x00\x00\x01\x02", 12));
}

TEST_F(ConnectionWriteTest, WriteWithoutHandlerIsNotConnected) {
  TTCPConnection bare;
  try {
    bare.WriteLine("x");
    FAIL() << "no exception";
  } catch (const ENotConnected& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }
}

TEST_F(ConnectionWriteTest, WriteAfterNoticedCloseRaisesWhateverIsBuffered) {
  io.Deliver("unread").PeerClose();
  connection.ReadLine();  // notices the close; "unread" stays
  EXPECT_THROW(connection.WriteLine("late"), EConnClosedGracefully);
}

TEST_F(ConnectionWriteTest, BufferingCoalescesAHeadIntoOneSend) {
  connection.BeginWriteBuffering(-1);
  connection.WriteLine("GET / HTTP/1.1");
  connection.WriteLine("Host: 127.0.0.1");
  connection.WriteLine("");
  EXPECT_TRUE(io.Sends().empty());
  connection.EndWriteBuffering();
  EXPECT_EQ(io.Sends(), (std::vector<std::string>{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
  EXPECT_FALSE(connection.WriteBuffering());
}

TEST_F(ConnectionWriteTest, BufferingThresholdSendsExactlyTheThreshold) {
  connection.BeginWriteBuffering(1000);
  connection.WriteText(std::string(600, 'a'));
  EXPECT_TRUE(io.Sends().empty());
  connection.WriteText(std::string(600, 'b'));
  EXPECT_EQ(SendSizes(io), (std::vector<size_t>{1000}));
  EXPECT_EQ(connection.PendingOutput()->Size(), 200);
  connection.EndWriteBuffering();
  EXPECT_EQ(SendSizes(io), (std::vector<size_t>{1000, 200}));
  EXPECT_EQ(io.Sent(), std::string(600, 'a') + std::string(600, 'b'));
}

TEST_F(ConnectionWriteTest, FlushMoreThanBufferedSendsAll) {
  connection.BeginWriteBuffering(-1);
  connection.WriteText(std::string(1200, 'c'));
  connection.FlushPendingWrites(5000);
  EXPECT_EQ(SendSizes(io), (std::vector<size_t>{1200}));
  connection.DiscardPendingWrites();
  connection.EndWriteBuffering();
}

TEST_F(ConnectionWriteTest, EndWithNothingBufferedSendsNothingAndStopsBuffering) {
  connection.BeginWriteBuffering(-1);
  connection.EndWriteBuffering();
  EXPECT_TRUE(io.Sends().empty());
  connection.WriteText("now");
  EXPECT_EQ(io.Sent(), "now");
}

TEST_F(ConnectionWriteTest, FailedFlushStillTurnsBufferingOff) {
  connection.BeginWriteBuffering(-1);
  connection.WriteText("head");
  io.FailSendAfter(1, -1, ECONNRESET);
  EXPECT_THROW(connection.EndWriteBuffering(), ESocketError);
  EXPECT_FALSE(connection.WriteBuffering());
}

TEST_F(ConnectionWriteTest, StreamIsSentInSendBufferSizedChunks) {
  std::vector<std::string> events;
  connection.OnWorkBegin = [&](TComponent*, TWorkMode mode, int32_t max) {
    EXPECT_EQ(mode, wmWrite);
    events.push_back("begin " + std::to_string(max));
  };
  connection.OnWork = [&](TComponent*, TWorkMode, int32_t total) {
    events.push_back(std::to_string(total));
  };
  connection.OnWorkEnd = [&](TComponent*, TWorkMode) { events.push_back("end"); };
  platform::TStringStream stream(std::string(100000, 's'));
  stream.SetPosition(500);  // "all" starts from 0 anyway
  connection.WriteFromStream(&stream, true, false, 0);
  EXPECT_EQ(SendSizes(io), (std::vector<size_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(events,
            (std::vector<std::string>{"begin 100000", "32768", "65536", "98304", "100000", "end"}));
}

TEST_F(ConnectionWriteTest, StreamWithCountSendsTheCountFirst) {
  platform::TStringStream stream("0123456789");
  connection.WriteFromStream(&stream, true, true, 0);
  EXPECT_EQ(io.Sent(), std::string("\x00\x00\x00\x0A", 4) + "0123456789");
}

TEST_F(ConnectionWriteTest, StreamEndingBeforeTheAnnouncedSizeRaises) {
  platform::TStringStream stream("abcdefghijkl");
  stream.SetPosition(5);
  try {
    connection.WriteFromStream(&stream, false, false, 10);
    FAIL() << "no exception";
  } catch (const ENoDataToRead& e) {
    EXPECT_STREQ(e.what(), "No data to read.");
  }
  EXPECT_EQ(io.Sent(), "fghijkl");
}

TEST_F(ConnectionWriteTest, ShortSendsAreRepeatedUntilEveryByteIsAccepted) {
  io.MaxSendChunk = 3;
  connection.WriteText("abcdefgh");
  EXPECT_EQ(io.Sends(), (std::vector<std::string>{"abc", "def", "gh"}));
}

TEST_F(ConnectionWriteTest, HookRunsAfterEverySend) {
  struct CountingHook : TAntiFreezeBase {
    void KeepResponsive() override { ++calls; }
    int calls = 0;
  } hook;
  hook.OnlyWhenIdle = false;  // sends are never idle
  io.MaxSendChunk = 2;
  connection.WriteText("abcde");
  EXPECT_EQ(hook.calls, 3);
}

TEST_F(ConnectionWriteTest, WorkCountsWhatTheHandlerAcceptedAfterTheIntercept) {
  TConnectionIntercept doubler;
  doubler.OnSend = [](TConnectionIntercept*, platform::TStream* stream) {
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    stream->WriteString(bytes + bytes);
  };
  connection.SetIntercept(&doubler);
  int32_t last_total = 0;
  connection.OnWork = [&](TComponent*, TWorkMode, int32_t total) { last_total = total; };
  platform::TStringStream stream("xyz");
  connection.WriteFromStream(&stream);
  EXPECT_EQ(io.Sent(), "xyzxyz");
  EXPECT_EQ(last_total, 6);
}

TEST_F(ConnectionWriteTest, SendOfZeroBytesMarksTheLinkClosed) {
  std::vector<std::string> statuses;
  connection.OnStatus = [&](TComponent*, TStatus, const std::string& text) {
    statuses.push_back(text);
  };
  io.FailSendAfter(1, 0);
  EXPECT_THROW(connection.WriteText("abc"), EConnClosedGracefully);
  EXPECT_FALSE(io.Open);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Disconnected."}));
}

TEST_F(ConnectionWriteTest, ResetOnSendReleasesTransportThenRaises) {
  io.FailSendAfter(1, -1, ECONNRESET);
  try {
    connection.WriteText("abc");
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAECONNRESET);
  }
  EXPECT_FALSE(io.Open);
  EXPECT_TRUE(connection.LinkClosed);
}

TEST_F(ConnectionWriteTest, OtherSendErrorsRaiseWithoutRelease) {
  io.FailSendAfter(1, -1, ENOBUFS);
  try {
    connection.WriteText("abc");
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAENOBUFS);
  }
  EXPECT_TRUE(io.Open);
}

TEST_F(ConnectionWriteTest, MissingFileIsReportedWithItsName) {
  try {
    connection.WriteFileContents("/nonexistent/file.txt");
    FAIL() << "no exception";
  } catch (const EFileNotFound& e) {
    EXPECT_STREQ(e.what(), "File \"/nonexistent/file.txt\" not found");
  }
}

TEST_F(ConnectionWriteTest, FileOverANonSocketHandlerIsStreamed) {
  test::TempDir dir;
  const std::string path = dir.Write("body.bin", std::string(40000, 'f'));
  EXPECT_EQ(connection.WriteFileContents(path, true), 40000);
  EXPECT_EQ(SendSizes(io), (std::vector<size_t>{32768, 7232}));
}

}  // namespace
}  // namespace proxytest
