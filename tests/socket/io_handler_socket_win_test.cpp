// The socket IO handler over TStackWindows, against Winsock listeners on loopback. Run under
// Wine here; where Wine and Windows differ in what a test sees, the test expects Microsoft's
// documented behaviour and says so.
#include "socket/io_handler_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <exception>
#include <string>

#include "gtest/gtest.h"
#include "platform/time_limits.h"
#include "stack/stack.h"

namespace proxytest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A socket that closes itself.
struct OwnedSocket {
  explicit OwnedSocket(TSocketId handle = InvalidSocket) : id(handle) {}
  ~OwnedSocket() {
    if (id != InvalidSocket) closesocket(id);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  TSocketId id;
};

// A Winsock listener on the loopback address of the family, through the shared stack.
class Listener {
 public:
  Listener(int family, const std::string& ip)
      : socket_(SharedStack()->NewSocket(SOCK_STREAM, 0, family)) {
    TStack& stack = *SharedStack();
    EXPECT_EQ(stack.SockBind(socket_.id, family, ip, 0), 0);
    EXPECT_EQ(stack.SockListen(socket_.id, 4), 0);
    int bound_family = 0;
    std::string bound_ip;
    stack.SockLocalAddress(socket_.id, bound_family, bound_ip, port_);
  }
  int32_t Port() const { return port_; }
  // The next connection, accepted.
  TSocketId Accept() {
    std::string peer_ip;
    int32_t peer_port = 0;
    return SharedStack()->SockAccept(socket_.id, peer_ip, peer_port);
  }

 private:
  OwnedSocket socket_;
  int32_t port_ = 0;
};

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no exception)";
}

class IOHandlerSocketWindowsTest : public testing::Test {
 protected:
  void Connect(const std::string& host, int32_t port, int32_t timeout_ms = DefaultTimeLimit) {
    handler.PrepareTransport();
    handler.ConnectTransport(host, port, "", 0, 0, 0, timeout_ms);
  }
  // A port of 127.0.0.1 that nothing listens on: bound, then closed.
  static int32_t RefusedPort() {
    OwnedSocket probe(SharedStack()->NewSocket(SOCK_STREAM, 0));
    EXPECT_EQ(SharedStack()->SockBind(probe.id, AF_INET, "127.0.0.1", 0), 0);
    int family = 0;
    std::string ip;
    int32_t port = 0;
    SharedStack()->SockLocalAddress(probe.id, family, ip, port);
    return port;
  }

  // Made first: the handler is the component that keeps the shared stack.
  TIOHandlerSocket handler;
};

TEST_F(IOHandlerSocketWindowsTest, AReadLimitThatRunsOutLeavesTheConnectionUsable) {
  Listener listener(AF_INET, "127.0.0.1");
  Connect("127.0.0.1", listener.Port());
  OwnedSocket peer(listener.Accept());
  ASSERT_NE(peer.id, InvalidSocket);

  ASSERT_EQ(handler.SendBytes("ping", 4), 4);
  char buffer[16];
  ASSERT_EQ(SharedStack()->SockRecv(peer.id, buffer, sizeof buffer, 0), 4);

  int32_t got = -7;
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 0, got));
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut) << "nothing has come yet";
  const auto start = steady_clock::now();
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 300, got));
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut) << "nothing came within the limit";
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));
  EXPECT_FALSE(handler.WaitReadable(50));

  // Microsoft documents a socket whose SO_RCVTIMEO receive timed out as unusable; the wait
  // above was WSAPoll's, so the same connection still reads.
  ASSERT_EQ(SharedStack()->SockSend(peer.id, "pong", 4, 0), 4);
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 5000, got));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "pong");

  ASSERT_EQ(SharedStack()->SockSend(peer.id, "late", 4, 0), 4);
  EXPECT_TRUE(handler.WaitReadable(5000));
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, NoTimeLimit, got));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "late");

  closesocket(peer.id);
  peer.id = InvalidSocket;
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 5000, got));
  EXPECT_EQ(got, 0) << "the close";
}

TEST_F(IOHandlerSocketWindowsTest, ARefusedPortIs10061WithAndWithoutATimeLimit) {
  const int32_t port = RefusedPort();
  EXPECT_EQ(MessageOf([&] { Connect("127.0.0.1", port); }),
            "Socket Error # 10061\r\nConnection refused.");
  try {
    Connect("127.0.0.1", port, 5000);
    FAIL() << "connected";
  } catch (const EConnectException& error) {
    EXPECT_EQ(error.ErrorCode, WSAECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST_F(IOHandlerSocketWindowsTest, ANameThatDoesNotResolveIs11001) {
  for (const int32_t timeout_ms : {DefaultTimeLimit, int32_t{5000}}) {
    EXPECT_EQ(MessageOf([&] { Connect("no-such-host.invalid", 80, timeout_ms); }),
              "Socket Error # 11001\r\nHost not found.")
        << timeout_ms;
  }
}

TEST_F(IOHandlerSocketWindowsTest, ConnectsToTheIPv6Loopback) {
  Listener listener(AF_INET6, "::1");
  Connect("::1", listener.Port(), 5000);
  OwnedSocket peer(listener.Accept());
  ASSERT_NE(peer.id, InvalidSocket);
  EXPECT_EQ(handler.Endpoint()->RemoteIP, "::1");
  EXPECT_EQ(handler.Endpoint()->Family, AF_INET6);
  ASSERT_EQ(SharedStack()->SockSend(peer.id, "six", 3, 0), 3);
  char buffer[8];
  int32_t got = -7;
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 5000, got));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "six");
}

}  // namespace
}  // namespace proxytest
