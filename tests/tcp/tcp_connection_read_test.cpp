#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "stack/socket_error.h"
#include "tcp/connection_intercept.h"
#include "tcp/tcp_connection.h"
#include "tests/support/loopback.h"
#include "tests/support/memory_io_handler.h"

namespace proxytest {
namespace {

using test::AllDeliveries;
using test::Delivery;
using test::MemoryIOHandler;

// A connection over an in-memory handler, recording its status and disconnect events.
class ConnectionReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection.SetIOHandler(&io);
    connection.OnStatus = [this](TComponent*, TStatus, const std::string& text) {
      statuses.push_back(text);
    };
    connection.OnDisconnected = [this](TComponent* sender) {
      EXPECT_EQ(sender, &connection);
      ++disconnects;
    };
  }

  MemoryIOHandler io;
  TTCPConnection connection;
  std::vector<std::string> statuses;
  int disconnects = 0;
};

struct LineCase {
  std::string input;
  std::string terminator;
  std::vector<std::string> lines;
};

// Every row delivered whole, cut at every offset and one byte per receive must read the same.
TEST_F(ConnectionReadTest, LinesReadTheSameHoweverTheBytesArrive) {
  const std::vector<LineCase> cases = {
      {"abc\r\n", "", {"abc"}},
      {"abc\r\r\n", "", {"abc\r"}},
      {"\r\n", "", {""}},
      {"abc\n", "", {"abc"}},
      {"one\ntwo\r\n\nthree\n", "", {"one", "two", "", "three"}},
      {"abc\r\n", "\r\n", {"abc"}},
      {"abc\ndef\r\n", "\r\n", {"abc\ndef"}},
      {"a<END>b<E<END>", "<END>", {"a", "b<E"}},
  };
  for (const LineCase& row : cases) {
    for (const Delivery& delivery : AllDeliveries(row.input)) {
      SCOPED_TRACE(test::Printable(row.input) + " " + delivery.name);
      MemoryIOHandler wire;
      delivery.Apply(wire, row.input);
      TTCPConnection reader;
      reader.SetIOHandler(&wire);
      for (const std::string& expected : row.lines) {
        EXPECT_EQ(reader.ReadLine(row.terminator), expected);
        EXPECT_FALSE(reader.LineTimedOut);
      }
      EXPECT_EQ(reader.PendingInput().Size(), 0);
      EXPECT_EQ(wire.PendingBytes(), 0u);
    }
  }
}

TEST_F(ConnectionReadTest, CrLfTerminatorDoesNotEndAtBareLf) {
  io.Deliver("abc\n");
  EXPECT_THROW(connection.ReadLine("\r\n"), EReadTimeout);
  EXPECT_EQ(connection.PendingInput().AsString(), "abc\n");
}

TEST_F(ConnectionReadTest, LineLengthLimitAcceptsExactlyTheLimit) {
  io.Deliver(std::string(16384, 'x') + "\n");
  EXPECT_EQ(connection.ReadLine().size(), 16384u);

  io.Deliver(std::string(16385, 'y') + "\n");
  try {
    connection.ReadLine();
    FAIL() << "no exception";
  } catch (const EReadLnMaxLineLengthExceeded& e) {
    EXPECT_STREQ(e.what(), "Max line length exceeded.");
  }
  EXPECT_EQ(connection.PendingInput().Size(), 16386) << "a too-long line stays unread";
}

TEST_F(ConnectionReadTest, TooLongLineWithoutTerminatorIsSplitAtTheLimit) {
  connection.MaxLineAction = maSplit;
  const std::string bytes(20000, 'z');
  io.DeliverSplit(bytes, {4096, 8192, 12288, 16384});
  EXPECT_EQ(connection.ReadLine(), std::string(16384, 'z'));
  EXPECT_TRUE(connection.LineWasSplit);
  EXPECT_EQ(connection.PendingInput().Size() + static_cast<int64_t>(io.PendingBytes()), 3616);
}

TEST_F(ConnectionReadTest, MaxLineLengthZeroMeansNoLimit) {
  connection.MaxLineLength = 0;
  io.Deliver(std::string(40000, 'q') + "\r\n");
  EXPECT_EQ(connection.ReadLine().size(), 40000u);
  EXPECT_FALSE(connection.LineWasSplit);
}

TEST_F(ConnectionReadTest, ReadTimeoutLeavesInputAndConnectionUsable) {
  connection.ReadTimeout = 5000;
  io.Deliver("ab");
  try {
    connection.ReadLine();
    FAIL() << "no exception";
  } catch (const EReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
  EXPECT_EQ(io.Waits.back(), 5000);
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(connection.PendingInput().AsString(), "ab");
  io.Deliver("c\n");
  EXPECT_EQ(connection.ReadLine(), "abc");
}

TEST_F(ConnectionReadTest, ReadTimeoutZeroWaitsWithoutLimit) {
  io.Deliver("x\n");
  connection.ReadLine();
  EXPECT_EQ(io.Waits, (std::vector<int32_t>{NoTimeLimit}));
}

TEST_F(ConnectionReadTest, ExplicitTimeoutEndsTheLineReadWithNothing) {
  io.Deliver("ab");
  EXPECT_EQ(connection.ReadLine("\n", 20, -1), "");
  EXPECT_TRUE(connection.LineTimedOut);
  EXPECT_EQ(io.Waits.back(), 20);
  EXPECT_EQ(connection.PendingInput().AsString(), "ab");
  EXPECT_TRUE(connection.IsConnected());
}

TEST_F(ConnectionReadTest, PeerCloseAfterPartialLine) {
  io.Deliver("abc").PeerClose();
  EXPECT_EQ(connection.ReadLine(), "");
  EXPECT_TRUE(connection.LineTimedOut);
  try {
    connection.ReadLine();
    FAIL() << "no exception";
  } catch (const EConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_EQ(connection.TakeAvailableInput(), "abc");
  EXPECT_EQ(disconnects, 1);
}

TEST_F(ConnectionReadTest, PeerCloseWithNothingBufferedFiresDisconnectOnce) {
  io.PeerClose();
  EXPECT_THROW(connection.ReadLine(), EConnClosedGracefully);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_THROW(connection.ReadLine(), EConnClosedGracefully);
  connection.DetectDisconnect(false, false);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Disconnected."}));
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(connection.LinkClosed);
}

TEST_F(ConnectionReadTest, ReadWithoutHandlerIsNotConnected) {
  TTCPConnection bare;
  try {
    bare.ReadLine();
    FAIL() << "no exception";
  } catch (const ENotConnected& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }
}

TEST_F(ConnectionReadTest, ReadNonEmptyLineSkipsBlankLines) {
  io.Deliver("\r\n  \t\r\n  hello  \r\n");
  EXPECT_EQ(connection.ReadNonEmptyLine(5), "hello");
  io.Deliver("\n\n");
  EXPECT_EQ(connection.ReadNonEmptyLine(2), "");
}

TEST_F(ConnectionReadTest, ReadExactTheSameHoweverTheBytesArrive) {
  const std::string bytes = "0123456789";
  for (const Delivery& delivery : AllDeliveries(bytes)) {
    SCOPED_TRACE(delivery.name);
    MemoryIOHandler wire;
    delivery.Apply(wire, bytes);
    TTCPConnection reader;
    reader.SetIOHandler(&wire);
    char first[3] = {};
    char rest[7] = {};
    reader.ReadExact(first, 3);
    reader.ReadExact(rest, 7);
    EXPECT_EQ(std::string(first, 3), "012");
    EXPECT_EQ(std::string(rest, 7), "3456789");
  }
}

TEST_F(ConnectionReadTest, ReadExactRaisesOnCloseAndKeepsWhatArrived) {
  io.Deliver("abcd").PeerClose();
  char buffer[8];
  EXPECT_THROW(connection.ReadExact(buffer, 8), EConnClosedGracefully);
  EXPECT_EQ(connection.PendingInput().AsString(), "abcd");
}

TEST_F(ConnectionReadTest, ReadInt32InNetworkOrder) {
  io.Deliver(std::string("\x00\x00\x01\x02", 4));
  EXPECT_EQ(connection.ReadInt32(true), 258);
  io.Deliver(std::string("\x02\x01\x00\x00", 4));
  EXPECT_EQ(connection.ReadInt32(false), 258) << "host order on this little-endian machine";
}

TEST_F(ConnectionReadTest, ReadIntoStreamWithCountReportsWork) {
  std::vector<std::string> events;
  connection.OnWorkBegin = [&](TComponent*, TWorkMode mode, int32_t max) {
    EXPECT_EQ(mode, wmRead);
    events.push_back("begin " + std::to_string(max));
  };
  connection.OnWork = [&](TComponent*, TWorkMode, int32_t total) {
    events.push_back(std::to_string(total));
  };
  connection.OnWorkEnd = [&](TComponent*, TWorkMode) { events.push_back("end"); };
  connection.RecvBufferSize = 4;
  io.Deliver("abc").Deliver("defghij").Deliver("tail");
  connection.ReadLine("c");  // leaves nothing buffered
  io.Deliver("");
  platform::TStringStream stream;
  connection.ReadIntoStream(&stream, 7, false);
  EXPECT_EQ(stream.DataString(), "defghij");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 7", "4", "7", "end"}));
  EXPECT_EQ(connection.TakeAvailableInput(), "tail");
}

// Receives that come back full ask for twice as much next time (a bulk body costs fewer
// receives); one that brings less than RecvBufferSize falls back to it. The work events show
// what each receive brought.
TEST_F(ConnectionReadTest, FullReceivesGrowTheNextOnes) {
  std::vector<int32_t> totals;
  connection.OnWorkBegin = [](TComponent*, TWorkMode, int32_t) {};
  connection.OnWork = [&](TComponent*, TWorkMode, int32_t total) { totals.push_back(total); };
  connection.RecvBufferSize = 4;
  io.Deliver(std::string(64, 'a')).Deliver("bc").Deliver(std::string(12, 'd'));
  platform::TStringStream stream;
  connection.ReadIntoStream(&stream, 64, false);
  EXPECT_EQ(totals, (std::vector<int32_t>{4, 12, 28, 60, 64}));
  // "bc" falls back: the next receive asks for 4 again, the one after for 8.
  totals.clear();
  connection.ReadIntoStream(&stream, 14, false);
  EXPECT_EQ(totals, (std::vector<int32_t>{6, 14}));
  EXPECT_EQ(stream.DataString(), std::string(64, 'a') + "bc" + std::string(12, 'd'));
}

TEST_F(ConnectionReadTest, ReadIntoStreamZeroCutsTheStreamAtItsPosition) {
  platform::TStringStream stream("keep-and-drop");
  stream.SetPosition(4);
  connection.ReadIntoStream(&stream, 0, false);
  EXPECT_EQ(stream.DataString(), "keep");
  EXPECT_EQ(io.Waits.size(), 0u);
}

TEST_F(ConnectionReadTest, ReadIntoStreamMinusOneReadsTheCountFirst) {
  io.Deliver(std::string("\x00\x00\x00\x05", 4) + "hello" + "more");
  platform::TStringStream stream;
  connection.ReadIntoStream(&stream, -1, false);
  EXPECT_EQ(stream.DataString(), "hello");
  EXPECT_EQ(connection.PendingInput().AsString(), "more");
}

TEST_F(ConnectionReadTest, ReadIntoStreamShortBodyRaisesAndKeepsTheBytes) {
  io.Deliver(std::string(60, 'b')).PeerClose();
  platform::TStringStream stream;
  EXPECT_THROW(connection.ReadIntoStream(&stream, 100, false), EConnClosedGracefully);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(connection.PendingInput().Size(), 60);
}

TEST_F(ConnectionReadTest, ReadIntoStreamAfterNoticedCloseStillRaisesForMissingBytes) {
  io.Deliver("abc").PeerClose();
  EXPECT_EQ(connection.ReadLine(), "");  // notices the close, "abc" stays buffered
  platform::TStringStream stream;
  EXPECT_THROW(connection.ReadIntoStream(&stream, 10, false), EConnClosedGracefully);
  EXPECT_EQ(stream.DataString(), "abc");
}

TEST_F(ConnectionReadTest, ReadIntoStreamUntilClosed) {
  connection.RecvBufferSize = 5;
  io.Deliver("first ").Deliver("second ").Deliver("third").PeerClose();
  platform::TStringStream stream;
  connection.ReadIntoStream(&stream, -1, true);
  EXPECT_EQ(stream.DataString(), "first second third");
  EXPECT_FALSE(connection.IsConnected());
}

TEST_F(ConnectionReadTest, ReadIntoStreamUntilClosedWithDataBufferedAfterClose) {
  io.Deliver("rest").PeerClose();
  EXPECT_EQ(connection.ReadLine(), "");
  platform::TStringStream stream;
  connection.ReadIntoStream(&stream, -1, true);
  EXPECT_EQ(stream.DataString(), "rest");
}

TEST_F(ConnectionReadTest, ReadAllUntilClosedCollectsEveryReceive) {
  int begins = 0, ends = 0;
  connection.OnWorkBegin = [&](TComponent*, TWorkMode, int32_t) { ++begins; };
  connection.OnWorkEnd = [&](TComponent*, TWorkMode) { ++ends; };
  io.Deliver("one ").DeliverBytewise("two ").Deliver("three").PeerClose();
  EXPECT_EQ(connection.ReadAllUntilClosed(), "one two three");
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(disconnects, 1);
}

TEST_F(ConnectionReadTest, AsciiFilterClearsTheHighBitOfEveryReceivedByte) {
  connection.ASCIIFilter = true;
  io.Deliver("\xC1\xC2").Deliver("\xC3\n");
  EXPECT_EQ(connection.ReadLine(), "ABC");
}

TEST_F(ConnectionReadTest, PollForPeerCloseOnIdleConnectionChangesNothing) {
  connection.PollForPeerClose(false);
  EXPECT_EQ(io.Waits, (std::vector<int32_t>{1}));
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(disconnects, 0);
}

TEST_F(ConnectionReadTest, PollForPeerCloseNoticesTheClose) {
  io.PeerClose();
  connection.PollForPeerClose(false);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(disconnects, 1);
}

TEST_F(ConnectionReadTest, InterceptThatSwallowsAReceiveMakesTheReadWaitAgain) {
  TConnectionIntercept intercept;
  intercept.OnReceive = [](TConnectionIntercept*, platform::TStream* stream) {
    if (stream->Size() == 5) stream->SetSize(0);  // drops the noise block
  };
  connection.SetIntercept(&intercept);
  io.Deliver("noise").Deliver("abc\n");
  EXPECT_EQ(connection.ReadLine(), "abc");
}

TEST_F(ConnectionReadTest, ResetInputEmptiesBufferAndClearsLinkClosed) {
  io.Deliver("abc").PeerClose();
  connection.ReadLine();
  connection.ResetInput();
  EXPECT_EQ(connection.PendingInput().Size(), 0);
  EXPECT_FALSE(connection.LinkClosed);
}

TEST_F(ConnectionReadTest, AbortedLinkReleasesTransportAndRaisesWithoutEvents) {
  io.ReceiveError(ECONNABORTED);
  try {
    connection.ReadLine();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAECONNABORTED);
  }
  EXPECT_FALSE(io.Open);
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ConnectionReadTest, AbortedLinkWithInputBufferedKeepsItReadable) {
  io.Deliver("ab").ReceiveError(ECONNABORTED);
  EXPECT_EQ(connection.ReadLine(), "");
  EXPECT_TRUE(connection.LineTimedOut);
  EXPECT_EQ(connection.TakeAvailableInput(), "ab");
}

TEST_F(ConnectionReadTest, OtherReceiveErrorsRaiseTheSocketError) {
  io.ReceiveError(ECONNRESET);
  try {
    connection.ReadLine();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode, WSAECONNRESET);
    EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST_F(ConnectionReadTest, DestroyedHandlerIsDroppedFromTheConnection) {
  auto handler = std::make_unique<MemoryIOHandler>();
  TTCPConnection other;
  other.SetIOHandler(handler.get());
  handler.reset();
  EXPECT_EQ(other.IOHandler(), nullptr);
  EXPECT_FALSE(other.IsConnected());
}

}  // namespace
}  // namespace proxytest
