// The TCP client over its own socket handler and TStackWindows, against a Winsock listener on
// loopback: the messages and the read time-out a user meets on Windows. Run under Wine here.
#include "tcp/tcp_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <exception>
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "platform/connection_errors.h"
#include "stack/stack.h"

namespace proxytest {
namespace {

// A listening socket on 127.0.0.1 through the shared stack, closed with the test.
class Listener {
 public:
  Listener() : socket_(SharedStack()->NewSocket(SOCK_STREAM, 0)) {
    TStack& stack = *SharedStack();
    EXPECT_EQ(stack.SockBind(socket_, AF_INET, "127.0.0.1", 0), 0);
    EXPECT_EQ(stack.SockListen(socket_, 4), 0);
    int family = 0;
    std::string ip;
    stack.SockLocalAddress(socket_, family, ip, port_);
  }
  ~Listener() {
    if (peer_ != InvalidSocket) closesocket(peer_);
    closesocket(socket_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int32_t Port() const { return port_; }
  // The connection accepted last; closed with the listener.
  TSocketId Accept() {
    std::string ip;
    int32_t port = 0;
    peer_ = SharedStack()->SockAccept(socket_, ip, port);
    return peer_;
  }

 private:
  TSocketId socket_;
  TSocketId peer_ = InvalidSocket;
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

class TCPClientWindowsTest : public testing::Test {
 protected:
  // Made first: the client is the component that keeps the shared stack.
  TTCPClient client;
};

TEST_F(TCPClientWindowsTest, AReadTimeoutLeavesTheConnectionUsable) {
  Listener listener;
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.ReadTimeout = 300;
  client.OpenConnection();
  const TSocketId peer = listener.Accept();
  ASSERT_NE(peer, InvalidSocket);

  EXPECT_EQ(MessageOf([&] { client.ReadLine(); }), "Read Timeout");
  ASSERT_EQ(SharedStack()->SockSend(peer, "hello\r\n", 7, 0), 7);
  EXPECT_EQ(client.ReadLine(), "hello");

  client.WriteLine("ping");
  char buffer[16];
  ASSERT_EQ(SharedStack()->SockRecv(peer, buffer, sizeof buffer, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "ping\r\n");
  client.CloseConnection();
}

TEST_F(TCPClientWindowsTest, ARefusedPortAndAnUnknownNameFailWithWinsocksMessages) {
  int32_t refused_port = 0;
  {
    Listener closed_soon;
    refused_port = closed_soon.Port();
  }
  client.SetHost("127.0.0.1");
  client.SetPort(refused_port);
  EXPECT_EQ(MessageOf([&] { client.OpenConnection(); }),
            "Socket Error # 10061\r\nConnection refused.");
  client.SetHost("no-such-host.invalid");
  EXPECT_EQ(MessageOf([&] { client.OpenConnection(5000); }),
            "Socket Error # 11001\r\nHost not found.");
}

}  // namespace
}  // namespace proxytest
