#include "socket/socks_info.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/connection_errors.h"
#include "platform/time_limits.h"
#include "socket/io_handler_socket.h"
#include "tests/support/loopback.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/scripted_server.h"

namespace proxytest {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

// One step of a SOCKS server: wait for this many request bytes, then send the reply.
struct Exchange {
  // Given as the length of one client message, for example 3 for the SOCKS 5 greeting and then
  // request.size() for the connect request. Zero makes Serve skip the wait.
  size_t expect;
  std::string reply;
};

// Replies can reach the client in one piece or through SendDrip. The second form catches a client
// that takes the result of a single receive for a complete reply.
enum class Delivery { kWhole, kBytewise };

class SocksHandshakeTest : public testing::TestWithParam<Delivery> {
 protected:
  // Returns the handler's own settings, so a test can add a user name or another host afterwards,
  // as long as it does so before Connect. Authentication is left as it was.
  TSocksInfo& Socks(TSocksVersion version) {
    TSocksInfo& socks = *handler.SocksInfo();
    socks.Version = version;
    socks.Host = "127.0.0.1";
    socks.Port = server.Port();
    return socks;
  }

  // The server plays the exchanges, then sends `after` and stays open.
  void Serve(const std::vector<Exchange>& exchanges, const std::string& after = "",
             bool close_at_end = false) {
    test::Script& script = server.OnConnection(0);
    for (const Exchange& exchange : exchanges) {
      if (exchange.expect > 0) script.ExpectBytes(exchange.expect);
      // A step with no reply still waits for its bytes but sends nothing. A reply made of zero
      // bytes is not empty here, since std::string keeps its length.
      if (exchange.reply.empty()) continue;
      if (GetParam() == Delivery::kBytewise) {
        script.SendDrip(exchange.reply);
      } else {
        script.Send(exchange.reply);
      }
    }
    // Sent in one piece under both parameters, right behind the last reply, so it can land in the
    // same receive as that reply. A handshake that reads too far would swallow its start, and
    // ReadAfter would come up short.
    if (!after.empty()) script.Send(after);
    if (close_at_end) script.Close();
  }

  // Connects through the settings; the exception's message, "" on success.
  std::string Connect(const std::string& host, int32_t port) {
    try {
      // Inside the try block as well, so a failure while preparing is returned as text just like a
      // failure while connecting.
      handler.PrepareTransport();
      handler.ConnectTransport(host, port, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  // Bytes the program reads after the handshake.
  std::string ReadAfter(size_t count) {
    std::string bytes;
    char buffer[64];
    // TCP may split the data, hence the loop. A receive can also bring more than was asked for,
    // and the surplus is kept, so comparing the result also exposes extra bytes. A result of zero
    // or below ends the loop with what has arrived.
    while (bytes.size() < count) {
      const int32_t got = handler.ReceiveBytes(buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

  // Everything the client sent, once it has closed.
  std::string ReceivedAfterClose() {
    // The order matters: the handler closes first, then the server waits for that close, and then
    // the log is read. Reading it earlier could miss bytes still on their way.
    handler.CloseTransport();
    EXPECT_TRUE(server.WaitClientClosed(0));
    return server.Received(0);
  }

  // Declared before the handler, so it is destroyed after it and is still there while the handler
  // shuts down.
  test::ScriptedServer server;
  TIOHandlerSocket handler;
};

INSTANTIATE_TEST_SUITE_P(Delivery, SocksHandshakeTest,
                         testing::Values(Delivery::kWhole, Delivery::kBytewise),
                         [](const testing::TestParamInfo<Delivery>& info) {
                           // Becomes the suffix of the test names in place of the default index.
                           // GoogleTest accepts letters and digits here, with no spaces.
                           return info.param == Delivery::kWhole ? "Whole" : "Bytewise";
                         });

// The s suffix is essential: the first byte is zero, so a plain C string would be read as empty.
// Byte 0 is the reply version, byte 1 is the status (0x5A = 90, granted), and the other six hold a
// port and an address.
const std::string kSocks4Granted = "\x00\x5A\x00\x00\x00\x00\x00\x00"s;

// Points the handler's SOCKS settings at a loopback server of the given version.
TSocksInfo& UseSocksServer(TIOHandlerSocket& io, TSocksVersion version,
                           const test::ScriptedServer& server) {
  // Counterpart of the fixture's Socks for tests that create a server and handler per table row.
  TSocksInfo& socks = *io.SocksInfo();
  socks.Version = version;
  socks.Host = "127.0.0.1";
  socks.Port = server.Port();
  return socks;
}

TEST_P(SocksHandshakeTest, Socks4SendsTheResolvedAddressAndUserId) {
  Socks(svSocks4).Username = "bob";
  // 12 bytes are the 8 fixed ones, the three letters of "bob" and the closing zero.
  Serve({{12, kSocks4Granted}}, "hello");
  ASSERT_EQ(Connect("localhost", 8080), "");
  EXPECT_EQ(ReadAfter(5), "hello");
  // Port 8080 is 0x1F90, high byte first, and "localhost" has become 7F 00 00 01. The literal is
  // split before "bob" because a hex escape takes as many hex digits as follow, so \x01b would be
  // read as one character.
  EXPECT_EQ(ReceivedAfterClose(),
            "\x04\x01\x1F\x90\x7F\x00\x00\x01"
            "bob\x00"s);
}

TEST_P(SocksHandshakeTest, Socks4ACarriesTheHostName) {
  Socks(svSocks4A);
  // 9 is the 8 fixed bytes plus the zero that ends the empty user id. 15 is the 14 characters of
  // "origin.invalid" plus its own zero.
  Serve({{9 + 15, kSocks4Granted}}, "hi");
  ASSERT_EQ(Connect("origin.invalid", 80), "");
  EXPECT_EQ(ReadAfter(2), "hi");
  EXPECT_EQ(ReceivedAfterClose(), "\x04\x01\x00\x50\x00\x00\x00\x01\x00origin.invalid\x00"s);
}

TEST_P(SocksHandshakeTest, Socks4CutsTheUserIdAt255) {
  // A user id that is too long is shortened without an error here, whereas the SOCKS 5 fields are
  // refused. The request is then 8 + 255 + 1 = 264 bytes.
  Socks(svSocks4).Username = std::string(300, 'u');
  Serve({{8 + 255 + 1, kSocks4Granted}});
  ASSERT_EQ(Connect("127.0.0.2", 1), "");
  EXPECT_EQ(ReceivedAfterClose(),
            "\x04\x01\x00\x01\x7F\x00\x00\x02"s + std::string(255, 'u') + "\x00"s);
}

TEST_P(SocksHandshakeTest, Socks4ReplyCodes) {
  // Code 90 is success and gives an empty message. The values 94 and 0 lie on either side of the
  // known range 90 to 93 and share the fallback text.
  const std::pair<int, std::string> cases[] = {
      {90, ""},
      {91, "Request rejected or failed."},
      {92, "Request rejected because SOCKS server cannot connect."},
      {93, "Request rejected because the client program and identd report different user-ids."},
      {94, "Unknown socks error."},
      {0, "Unknown socks error."},
  };
  for (const auto& [code, message] : cases) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    UseSocksServer(io, svSocks4, one);
    std::string reply = kSocks4Granted;
    reply[1] = static_cast<char>(code);
    // With an empty user id and a numeric target the request is 8 bytes plus one closing zero.
    one.OnConnection(0).ExpectBytes(9).Send(reply);
    std::string error;
    // Catching just ESocksError also checks the type: another exception would escape and fail the
    // test.
    try {
      io.PrepareTransport();
      io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const ESocksError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, message) << "code " << code;
  }
}

TEST_P(SocksHandshakeTest, Socks4ReplyCutShortIsAClosedConnection) {
  Socks(svSocks4);
  // Three of the eight reply bytes arrive before the close. SOCKS 4 reports this as an ordinary
  // closed connection, while SOCKS 5 has its own "did not respond" message for it.
  Serve({{9, "\x00\x5A\x00"s}}, "", true);
  EXPECT_EQ(Connect("127.0.0.1", 80), "Connection Closed Gracefully.");
}

TEST_P(SocksHandshakeTest, Socks4UnknownHostFailsBeforeSending) {
  Socks(svSocks4);
  try {
    handler.PrepareTransport();
    handler.ConnectTransport("no-such-host.invalid", 80, "", 0, 0, 0, DefaultTimeLimit);
    FAIL() << "connected";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, WSAHOST_NOT_FOUND);
  }
  EXPECT_EQ(ReceivedAfterClose(), "");
}

// The CONNECT request for a host and port.
std::string Socks5Connect(const std::string& host, uint16_t port) {
  return "\x05\x01\x00\x03"s + static_cast<char>(host.size()) + host +
         static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
}

const std::string kSocks5Bound4 = "\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38"s;

TEST_P(SocksHandshakeTest, Socks5WithoutAuthenticationOffersOneMethodAndConnectsByName) {
  Socks(svSocks5);
  // Even a numeric target travels as a name, so the client does not choose the IPv4 address type
  // for it.
  const std::string request = Socks5Connect("127.0.0.1", 443);
  Serve({{3, "\x05\x00"s}, {request.size(), kSocks5Bound4}}, "tail");
  ASSERT_EQ(Connect("127.0.0.1", 443), "");
  EXPECT_EQ(ReadAfter(4), "tail");
  EXPECT_EQ(ReceivedAfterClose(), "\x05\x01\x00"s + request);
}

// ResolveLocally (curl's socks5://) sends an address: type 1 for IPv4, type 4 for IPv6; a name
// is looked up here.
TEST(SocksResolveLocallyTest, Socks5SendsTheAddress) {
  struct Row {
    std::string host;
    std::string address;  // address type and bytes
  };
  const std::vector<Row> rows = {
      {"localhost", "\x01\x7F\x00\x00\x01"s},
      {"127.0.0.2", "\x01\x7F\x00\x00\x02"s},
      {"[::1]", "\x04"s + std::string(15, '\0') + "\x01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    test::ScriptedServer one;
    TIOHandlerSocket io;
    TSocksInfo& socks = UseSocksServer(io, svSocks5, one);
    socks.ResolveLocally = true;
    const std::string request = "\x05\x01\x00"s + row.address + "\x01\xBB"s;
    one.OnConnection(0)
        .ExpectBytes(3)
        .Send("\x05\x00"s)
        .ExpectBytes(request.size())
        .Send(kSocks5Bound4);
    io.PrepareTransport();
    ASSERT_NO_THROW(io.ConnectTransport(row.host, 443, "", 0, 0, 0, DefaultTimeLimit));
    io.CloseTransport();
    ASSERT_TRUE(one.WaitClientClosed(0));
    EXPECT_EQ(one.Received(0), "\x05\x01\x00"s + request);
  }
}

TEST_P(SocksHandshakeTest, Socks5WithUserNameAndEmptyPassword) {
  TSocksInfo& socks = Socks(svSocks5);
  socks.Authentication = saUsernamePassword;
  socks.Username = "user";
  // Version 1 of the login message, length 4, "user", then length 0 for the password: 7 bytes. An
  // empty password still needs its length byte, or the server would wait for more.
  const std::string login = "\x01\x04user\x00"s;
  const std::string request = Socks5Connect("origin.invalid", 8080);
  Serve({{3, "\x05\x02"s}, {login.size(), "\x01\x00"s}, {request.size(), kSocks5Bound4}}, "ok");
  ASSERT_EQ(Connect("origin.invalid", 8080), "");
  EXPECT_EQ(ReadAfter(2), "ok");
  EXPECT_EQ(ReceivedAfterClose(), "\x05\x01\x02"s + login + request);
}

TEST_P(SocksHandshakeTest, Socks5MethodAndAuthenticationRefusals) {
  struct Case {
    bool with_password;
    std::vector<Exchange> exchanges;
    std::string message;
  };
  // The client offers a single method, 0 without a password and 2 with one, and refuses a choice
  // of anything else, including 0xFF for "none acceptable". The last row gets past that choice:
  // its login is 1 + 1 + 1 + 1 + 4 = 8 bytes, and the nonzero status rejects it.
  const Case cases[] = {
      {false, {{3, "\x05\xFF"s}}, "Invalid socks authentication method."},
      {false, {{3, "\x05\x02"s}}, "Invalid socks authentication method."},
      {true, {{3, "\x05\x00"s}}, "Invalid socks authentication method."},
      {true, {{3, "\x05\x02"s}, {8, "\x01\x01"s}}, "Authentication error to socks server."},
  };
  for (const Case& row : cases) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    TSocksInfo& socks = UseSocksServer(io, svSocks5, one);
    // The credentials are filled in for every row, so the method offered has to follow from
    // Authentication and not from the presence of a user name.
    socks.Authentication = row.with_password ? saUsernamePassword : saNoAuthentication;
    socks.Username = "u";
    socks.Password = "pass";
    test::Script& script = one.OnConnection(0);
    for (const Exchange& exchange : row.exchanges) {
      script.ExpectBytes(exchange.expect).Send(exchange.reply);
    }
    std::string error;
    try {
      io.PrepareTransport();
      io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const ESocksError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, row.message);
  }
}

TEST_P(SocksHandshakeTest, Socks5ReplyCodes) {
  // Paired with codes by position, so a new code needs its message at the same index. Codes 9 and
  // 255 are outside the defined range 0 to 8 and share the fallback text.
  const char* messages[] = {"",
                            "General SOCKS server failure.",
                            "Connection not allowed by ruleset.",
                            "Network unreachable.",
                            "Host unreachable.",
                            "Connection refused.",
                            "TTL expired.",
                            "Command not supported.",
                            "Address type not supported.",
                            "Unknown socks error.",
                            "Unknown socks error."};
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};
  for (size_t index = 0; index < std::size(codes); ++index) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    UseSocksServer(io, svSocks5, one);
    std::string reply = kSocks5Bound4;
    reply[1] = static_cast<char>(codes[index]);
    one.OnConnection(0).ExpectBytes(3).Send("\x05\x00"s).ExpectBytes(13).Send(reply);
    std::string error;
    try {
      io.PrepareTransport();
      io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const ESocksError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, messages[index]) << "code " << codes[index];
  }
}

TEST_P(SocksHandshakeTest, Socks5BoundAddressIsReadByItsType) {
  const std::string name9 = "bound.xyz";
  // The length of the reply depends on the address type: 10 bytes for IPv4, 4 + 1 + 9 + 2 = 16 for
  // the nine-letter name, and 4 + 16 + 2 = 22 for IPv6.
  const std::pair<std::string, std::string> cases[] = {
      {"IPv4", kSocks5Bound4},
      {"domain", "\x05\x00\x00\x03\x09"s + name9 + "\x00\x50"s},
      {"IPv6", "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50"s},
  };
  for (const auto& [label, reply] : cases) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    UseSocksServer(io, svSocks5, one);
    test::Script& script = one.OnConnection(0);
    script.ExpectBytes(3).Send("\x05\x00"s).ExpectBytes(13);
    if (GetParam() == Delivery::kBytewise) {
      // Reply and payload form one stream with no gap. Reading too little would leave address
      // bytes in front of "after", and reading too much would cut off its start.
      script.SendDrip(reply + "after");
    } else {
      script.Send(reply + "after");
    }
    io.PrepareTransport();
    io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    std::string rest;
    char buffer[16];
    while (rest.size() < 5) {
      const int32_t got = io.ReceiveBytes(buffer, sizeof buffer);
      if (got <= 0) break;
      rest.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(rest, "after") << label << ": the reply must be consumed exactly";
  }
}

TEST_P(SocksHandshakeTest, Socks5UnknownBoundAddressType) {
  Socks(svSocks5);
  // Type 7 gives no way to tell how long the address is, so the client has to stop there. The text
  // is the same as for reply code 8.
  Serve({{3, "\x05\x00"s}, {13, "\x05\x00\x00\x07\x00"s}});
  EXPECT_EQ(Connect("127.0.0.1", 80), "Address type not supported.");
}

TEST_P(SocksHandshakeTest, Socks5ReplyCutShortIsNoResponse) {
  // The cuts fall inside the two-byte method choice, inside the fixed four-byte head of the
  // connect reply, and inside its IPv4 address. All three must give the same message.
  const std::vector<std::vector<Exchange>> cases = {
      {{3, "\x05"s}},
      {{3, "\x05\x00"s}, {13, "\x05\x00\x00"s}},
      {{3, "\x05\x00"s}, {13, "\x05\x00\x00\x01\x7F\x00"s}},
  };
  for (const std::vector<Exchange>& exchanges : cases) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    UseSocksServer(io, svSocks5, one);
    test::Script& script = one.OnConnection(0);
    for (const Exchange& exchange : exchanges) {
      script.ExpectBytes(exchange.expect).Send(exchange.reply);
    }
    // Ends the client's wait for the rest; with the connection left open a short reply would look
    // like a slow one.
    script.Close();
    std::string error;
    try {
      io.PrepareTransport();
      io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const ESocksError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, "Socks server did not respond.");
  }
}

// A server that does not speak the version asked for (an HTTP proxy, a SOCKS 4 server asked
// for 5) is named as such at the first reply byte that shows it, whatever follows.
TEST_P(SocksHandshakeTest, RepliesOfAnotherProtocolAreRefusedByTheirVersionByte) {
  struct Case {
    const char* label;
    TSocksVersion version;
    bool with_password;
    std::vector<Exchange> exchanges;
    std::string message;
  };
  const std::string http = "HTTP/1.1 400 Bad Request\r\n\r\n";
  // The expected byte depends on the stage: 0 for a SOCKS 4 reply, 5 for the SOCKS 5 method choice
  // and connect reply, and 1 for the login status. The message adds the character for 72 but gives
  // 0, 4 and 5 as numbers alone.
  const Case cases[] = {
      {"HTTP to SOCKS 4",
       svSocks4,
       false,
       {{9, http}},
       "The server's reply is not SOCKS 4 (version byte 72 'H', expected 0)."},
      {"granted with version 4",
       svSocks4A,
       false,
       {{9 + 9, "\x04\x5A\x00\x00\x00\x00\x00\x00"s}},
       "The server's reply is not SOCKS 4 (version byte 4, expected 0)."},
      {"HTTP to SOCKS 5",
       svSocks5,
       false,
       {{3, http}},
       "The server's reply is not SOCKS 5 (version byte 72 'H', expected 5)."},
      {"SOCKS 4 method choice",
       svSocks5,
       false,
       {{3, "\x00\x00"s}},
       "The server's reply is not SOCKS 5 (version byte 0, expected 5)."},
      {"login status of version 5",
       svSocks5,
       true,
       {{3, "\x05\x02"s}, {8, "\x05\x00"s}},
       "The server's reply is not SOCKS 5 (version byte 5, expected 1)."},
      {"connect reply of version 4",
       svSocks5,
       false,
       {{3, "\x05\x00"s}, {13, "\x04\x00\x00\x01\x7F\x00\x00\x01\x04\x38"s}},
       "The server's reply is not SOCKS 5 (version byte 4, expected 5)."},
  };
  for (const Case& row : cases) {
    test::ScriptedServer one;
    TIOHandlerSocket io;
    TSocksInfo& socks = UseSocksServer(io, row.version, one);
    socks.Authentication = row.with_password ? saUsernamePassword : saNoAuthentication;
    socks.Username = "u";
    socks.Password = "pass";
    test::Script& script = one.OnConnection(0);
    for (const Exchange& exchange : row.exchanges) {
      script.ExpectBytes(exchange.expect);
      if (GetParam() == Delivery::kBytewise) {
        script.SendDrip(exchange.reply);
      } else {
        script.Send(exchange.reply);
      }
    }
    std::string error;
    try {
      io.PrepareTransport();
      io.ConnectTransport("127.0.0.1", 80, "", 0, 0, 0, DefaultTimeLimit);
    } catch (const ESocksReplyVersionError& failure) {
      error = failure.what();
    } catch (const std::exception& other) {
      // The prefix makes the comparison fail when the right text comes from an exception of the
      // wrong type.
      error = std::string("other: ") + other.what();
    }
    EXPECT_EQ(error, row.message) << row.label;
  }
}

TEST_P(SocksHandshakeTest, Socks5FieldsOver255BytesFailBeforeSending) {
  TSocksInfo& socks = Socks(svSocks5);
  // SOCKS 5 stores these lengths in one byte, so 256 cannot be expressed. The same handler is used
  // for three attempts in a row, each failing on its own field.
  EXPECT_EQ(Connect(std::string(256, 'h'), 80),
            "The SOCKS 5 target host name is longer than 255 bytes.");
  socks.Authentication = saUsernamePassword;
  socks.Password = std::string(256, 'p');
  EXPECT_EQ(Connect("127.0.0.1", 80), "The SOCKS 5 password is longer than 255 bytes.");
  // The password is still too long at this point, so the expected text also fixes the order of the
  // checks: the user name comes before the password.
  socks.Username = std::string(256, 'u');
  EXPECT_EQ(Connect("127.0.0.1", 80), "The SOCKS 5 user name is longer than 255 bytes.");
  EXPECT_EQ(ReceivedAfterClose(), "");
}

TEST_P(SocksHandshakeTest, TheSocksServerIsResolvedAndConnectedNotTheTarget) {
  TSocksInfo& socks = Socks(svSocks5);
  // A name in place of the numeric address makes the lookup visible in the status texts. The
  // target must not appear there, since resolving it is the proxy's task.
  socks.Host = "localhost";
  std::vector<std::string> statuses;
  handler.OnStatus = [&](TComponent*, TStatus, const std::string& text) {
    statuses.push_back(text);
  };
  Serve({{3, "\x05\x00"s}, {Socks5Connect("target.invalid", 80).size(), kSocks5Bound4}});
  ASSERT_EQ(Connect("target.invalid", 80), "");
  EXPECT_THAT(statuses, ElementsAre("Resolving hostname localhost.", "Connecting to 127.0.0.1."));
  EXPECT_EQ(handler.Endpoint()->RemotePort, server.Port());
}

TEST(SocksNoneTest, NoSocksExchangesNothing) {
  test::ScriptedServer origin;
  origin.OnConnection(0).Send("banner");
  // Version keeps its default value, under which the handler connects straight to the origin. The
  // first bytes received are then the banner, and the origin's log stays empty.
  TIOHandlerSocket handler;
  handler.PrepareTransport();
  handler.ConnectTransport("127.0.0.1", origin.Port(), "", 0, 0, 0, DefaultTimeLimit);
  char buffer[6];
  ASSERT_EQ(handler.ReceiveBytes(buffer, sizeof buffer), 6);
  handler.CloseTransport();
  EXPECT_TRUE(origin.WaitClientClosed(0));
  EXPECT_EQ(origin.Received(0), "");
}

class MicrosocksTest : public testing::Test {
 protected:
  // Returns "pong" on success and otherwise the exception's text, so a test compares one string
  // either way. Origin and handler are new for each call, which lets several calls share one
  // running proxy. The proxy must be started first, because its port is read here.
  std::string PingThrough(TSocksAuthentication authentication, const std::string& user,
                          const std::string& password) {
    test::ScriptedServer origin;
    origin.OnConnection(0).ExpectBytes(4).Send("pong");
    TIOHandlerSocket handler;
    TSocksInfo& socks = *handler.SocksInfo();
    socks.Version = svSocks5;
    socks.Host = "127.0.0.1";
    socks.Port = proxy.Port();
    socks.Authentication = authentication;
    socks.Username = user;
    socks.Password = password;
    try {
      handler.PrepareTransport();
      handler.ConnectTransport("127.0.0.1", origin.Port(), "", 0, 0, 0, 5000);
      if (handler.SendBytes("ping", 4) != 4) return "send failed";
      std::string reply;
      char buffer[16];
      while (reply.size() < 4) {
        const int32_t got = handler.ReceiveBytes(buffer, sizeof buffer);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
      // No wait is needed before this check: the origin answers after receiving four bytes, so
      // once "pong" is here "ping" has been logged.
      EXPECT_EQ(origin.Received(0), "ping");
      return reply;
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Not started by the fixture, so that a test can demand a login first; RequireAuth comes before
  // Start.
  test::MicrosocksServer proxy;
};

TEST_F(MicrosocksTest, ReachesALoopbackOrigin) {
  proxy.Start();
  EXPECT_EQ(PingThrough(saNoAuthentication, "", ""), "pong");
}

TEST_F(MicrosocksTest, UserNameAndPassword) {
  proxy.RequireAuth("alice", "s3cret");
  proxy.Start();
  // The three calls end at different stages: the login succeeds, the login is refused, and without
  // a password the method choice already fails.
  EXPECT_EQ(PingThrough(saUsernamePassword, "alice", "s3cret"), "pong");
  EXPECT_EQ(PingThrough(saUsernamePassword, "alice", "wrong"),
            "Authentication error to socks server.");
  EXPECT_EQ(PingThrough(saNoAuthentication, "", ""), "Invalid socks authentication method.");
}

}  // namespace
}  // namespace proxytest
