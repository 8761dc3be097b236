#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/string_list.h"
#include "stack/socket_error.h"
#include "tcp/rfc_reply.h"
#include "tcp/tcp_connection.h"
#include "tests/support/memory_io_handler.h"

namespace proxytest {
namespace {

using test::AllDeliveries;
using test::Delivery;
using test::MemoryIOHandler;

std::vector<std::string> Lines(const platform::TStringList& list) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < list.Count(); ++i)
    lines.push_back(list[i]);
  return lines;
}

TEST(RFCReplyTest, CodeWritersKeepNumberAndTextInStep) {
  TRFCReply reply;
  reply.SetNumericCode(250);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "250") << "0 leaves the text";
  reply.SetTextCode("421");
  EXPECT_EQ(reply.NumericCode(), 421);
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 421) << "\"\" leaves the number";
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
}

TEST(RFCReplyTest, AssignCopiesStoredValuesAndRefusesOtherKinds) {
  TRFCReply source;
  platform::TStringList text;
  text.Add("line");
  source.SetText(text);
  source.SetTextCode("abc");  // number 0, text "abc": copied as stored
  TRFCReply target;
  target.SetNumericCode(500);
  target.Assign(source);
  EXPECT_EQ(target.NumericCode(), 0);
  EXPECT_EQ(target.TextCode(), "abc");
  EXPECT_EQ(Lines(target.Text()), (std::vector<std::string>{"line"}));

  struct Other : platform::TPersistent {
  } other;
  EXPECT_THROW(target.Assign(other), platform::EConvertError);
}

struct ParseCase {
  std::vector<std::string> lines;
  int32_t numeric;
  std::string text_code;
  std::vector<std::string> text;
};

TEST(RFCReplyTest, ParseReplyLines) {
  const std::vector<ParseCase> cases = {
      {{"250 OK"}, 250, "250", {"OK"}},
      {{"220-Welcome", "220-second line", "220 ready"},
       220,
       "220",
       {"Welcome", "second line", "ready"}},
      {{"220-first", "no code here"}, 220, "220", {"first", "ode here"}},
      {{"abc"}, 0, "abc", {""}},
      {{}, 0, "", {}},
  };
  for (const ParseCase& row : cases) {
    platform::TStringList lines;
    for (const std::string& line : row.lines)
      lines.Add(line);
    TRFCReply reply;
    reply.ParseReplyLines(lines);
    EXPECT_EQ(reply.NumericCode(), row.numeric);
    EXPECT_EQ(reply.TextCode(), row.text_code);
    EXPECT_EQ(Lines(reply.Text()), row.text);
  }
}

struct ReplyCase {
  std::string wire;
  int32_t numeric;
  std::vector<std::string> text;
  std::string left_over;
};

TEST(ReadReplyTest, RepliesReadTheSameHoweverTheBytesArrive) {
  const std::vector<ReplyCase> cases = {
      {"250 OK\r\n", 250, {"OK"}, ""},
      {"\r\n  220-Welcome\r\n220-second line\r\n220 ready\r\nnext",
       220,
       {"Welcome", "second line", "ready"},
       "next"},
      {"230-one\r\nab\r\n230 not read\r\n", 230, {"one", ""}, "230 not read\r\n"},
      {"550-x\r\n550 Y\r\n", 550, {"x", "Y"}, ""},
  };
  for (const ReplyCase& row : cases) {
    for (const Delivery& delivery : AllDeliveries(row.wire)) {
      SCOPED_TRACE(row.wire + " " + delivery.name);
      MemoryIOHandler io;
      delivery.Apply(io, row.wire);
      TTCPConnection connection;
      connection.SetIOHandler(&io);
      connection.ReadReply();
      EXPECT_EQ(connection.LastReply().NumericCode(), row.numeric);
      EXPECT_EQ(Lines(connection.LastReply().Text()), row.text);
      const auto left = static_cast<int32_t>(row.left_over.size());
      EXPECT_EQ(connection.PendingInput().Size() + static_cast<int64_t>(io.PendingBytes()), left);
    }
  }
}

class ExpectReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { connection.SetIOHandler(&io); }
  MemoryIOHandler io;
  TTCPConnection connection;
};

TEST_F(ExpectReplyTest, CodeOutsideTheAllowedListRaisesWithCodeAndText) {
  io.Deliver("550-No such mailbox\r\n550 Go away\r\n");
  try {
    connection.ExpectReply({250});
    FAIL() << "no exception";
  } catch (const EProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyStatus, 550);
    EXPECT_STREQ(e.what(), "No such mailbox\r\nGo away\r\n");
  }
  EXPECT_EQ(connection.LastReply().NumericCode(), 550) << "the reply stays";
}

TEST_F(ExpectReplyTest, EmptyListAllowsEveryCode) {
  io.Deliver("550 no\r\n");
  EXPECT_EQ(connection.ExpectReply({}), 550);
}

TEST_F(ExpectReplyTest, SendCommandWritesTheLineAndChecksTheReply) {
  io.Deliver("250 2.0.0 Ok\r\n");
  EXPECT_EQ(connection.SendCommand("NOOP", {250, 251}), 250);
  EXPECT_EQ(io.Sent(), "NOOP\r\n");
}

TEST_F(ExpectReplyTest, RaiseReplyErrorWithAChosenClass) {
  struct ECustom : EException {
    using EException::EException;
  };
  io.Deliver("421 closing\r\n");
  connection.ReadReply();
  try {
    connection.RaiseReplyError(TTCPConnection::ExceptionClass<ECustom>());
    FAIL() << "no exception";
  } catch (const ECustom& e) {
    EXPECT_STREQ(e.what(), "closing\r\n");
  }
  // A raiser that does not raise: the reply's error still ends the call, with its code.
  try {
    connection.RaiseReplyError([](const std::string&) {});
    FAIL() << "no exception";
  } catch (const EProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyStatus, 421);
    EXPECT_STREQ(e.what(), "closing\r\n");
  }
}

// A failure injected at every operation in turn: each gives the socket error or the time-out,
// until the exchange is short enough to succeed.
TEST_F(ExpectReplyTest, FailureAtEveryStepOfACommandExchange) {
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("fail at operation " + std::to_string(fail_at));
    MemoryIOHandler wire;
    wire.DeliverBytewise("220-hi\r\n220 ok\r\n");
    wire.FailAtOperation = fail_at;
    TTCPConnection connection;
    connection.SetIOHandler(&wire);
    try {
      EXPECT_EQ(connection.SendCommand("HELO", {220}), 220);
      EXPECT_GT(fail_at, wire.OperationCount());
      break;
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.ErrorCode, WSAECONNRESET);
      EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    ASSERT_LT(fail_at, 200);
  }
}

}  // namespace
}  // namespace proxytest
