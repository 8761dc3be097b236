// TStackWindows against Winsock 2 on loopback. Run under Wine here; where Wine and Windows
// differ in what a test sees, the test expects Microsoft's documented behaviour and says so.
#include "stack/stack_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gtest/gtest.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "stack/platform_stack.h"

namespace proxytest {
namespace {

static_assert(sizeof(TSocketId) == sizeof(void*), "a SOCKET is pointer-sized");

// A socket that closes itself.
struct OwnedSocket {
  explicit OwnedSocket(TSocketId handle) : id(handle) {}
  ~OwnedSocket() {
    if (id != InvalidSocket) closesocket(id);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  TSocketId id;
};

// A listening socket on the loopback address of the family, and its port.
struct Listener {
  TStackWindows& stack;
  OwnedSocket socket;
  int32_t port = 0;

  Listener(TStackWindows& owner, int family, const std::string& ip)
      : stack(owner), socket(owner.NewSocket(SOCK_STREAM, 0, family)) {
    EXPECT_EQ(stack.SockBind(socket.id, family, ip, 0), 0);
    EXPECT_EQ(stack.SockListen(socket.id, 4), 0);
    int bound_family = 0;
    std::string bound_ip;
    stack.SockLocalAddress(socket.id, bound_family, bound_ip, port);
  }
};

// A port of 127.0.0.1 that nothing listens on: bound, then closed.
int32_t RefusedPort(TStackWindows& stack) {
  OwnedSocket probe(stack.NewSocket(SOCK_STREAM, 0));
  EXPECT_EQ(stack.SockBind(probe.id, AF_INET, "127.0.0.1", 0), 0);
  int family = 0;
  std::string ip;
  int32_t port = 0;
  stack.SockLocalAddress(probe.id, family, ip, port);
  return port;
}

// A connected client with its accepted peer on 127.0.0.1.
struct LoopbackPair {
  TStackWindows stack;
  Listener listener{stack, AF_INET, "127.0.0.1"};
  OwnedSocket client{stack.NewSocket(SOCK_STREAM, 0)};
  OwnedSocket server{InvalidSocket};

  LoopbackPair() {
    EXPECT_EQ(stack.SockConnect(client.id, AF_INET, "127.0.0.1", listener.port), 0);
    std::string peer_ip;
    int32_t peer_port = 0;
    server.id = stack.SockAccept(listener.socket.id, peer_ip, peer_port);
    EXPECT_EQ(peer_ip, "127.0.0.1");
  }
};

// The ESocketError a checked result raises, as "code|message".
std::string FailureOf(TStack& stack, int result) {
  try {
    stack.CheckSocketResult(result);
  } catch (const ESocketError& error) {
    return platform::IntToStr(error.ErrorCode) + "|" + error.what();
  }
  return "no failure";
}

TEST(StackWindowsTest, StartsWinsockOnceAndLeavesItStarted) {
  { TStackWindows first; }
  { TStackWindows again; }
  // The stacks are gone; Windows Sockets stays started until the program ends.
  const SOCKET raw = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(raw, INVALID_SOCKET) << WSAGetLastError();
  closesocket(raw);
  EXPECT_NE(dynamic_cast<TStackWindows*>(MakeStack().get()), nullptr);
  EXPECT_NE(dynamic_cast<TSocketListWindows*>(MakeSocketList().get()), nullptr);
}

TEST(StackWindowsTest, MessagesAddHostNotFoundToTheTable) {
  TStackWindows stack;
  EXPECT_EQ(stack.ErrorText(10061), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(stack.ErrorText(10060), "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_EQ(stack.ErrorText(11001), "Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(stack.ErrorText(11004), "Socket Error # 11004\r\n");
}

TEST(StackWindowsTest, ARefusedPortIs10061) {
  TStackWindows stack;
  const int32_t port = RefusedPort(stack);
  OwnedSocket client(stack.NewSocket(SOCK_STREAM, 0));
  const int result = stack.SockConnect(client.id, AF_INET, "127.0.0.1", port);
  EXPECT_EQ(FailureOf(stack, result), "10061|Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(stack.LastFailure, WSAECONNREFUSED);
}

TEST(StackWindowsTest, ARefusedNonBlockingConnectShowsInTheErrorList) {
  TStackWindows stack;
  const int32_t port = RefusedPort(stack);
  OwnedSocket client(stack.NewSocket(SOCK_STREAM, 0));
  ASSERT_EQ(stack.SockSetNonBlocking(client.id, true), 0);
  EXPECT_EQ(stack.SockConnect(client.id, AF_INET, "127.0.0.1", port), -1);
  EXPECT_TRUE(stack.CheckSocketResult(-1, {WSAEWOULDBLOCK}));
  TSocketListWindows write_list;
  TSocketListWindows error_list;
  write_list.AddHandle(client.id);
  error_list.AddHandle(client.id);
  // WSAPoll reports the failed connect as POLLERR, which select puts in its except set (Wine
  // does; Windows has since Windows 10 version 2004, before which WSAPoll left it out).
  EXPECT_GE(stack.SockSelect(nullptr, &write_list, &error_list, 5000), 1);
  ASSERT_EQ(error_list.HandleCount(), 1);
  int error = 0;
  int32_t length = sizeof error;
  ASSERT_EQ(stack.SockGetOption(client.id, SOL_SOCKET, SO_ERROR, &error, length), 0);
  EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST(StackWindowsTest, ASilentPeerUnderAReadLimitIs10060) {
  LoopbackPair pair;
  ASSERT_EQ(pair.stack.SockSetReceiveTimeout(pair.client.id, 300), 0);
  char buffer[16];
  const auto start = std::chrono::steady_clock::now();
  const int32_t received = pair.stack.SockRecv(pair.client.id, buffer, sizeof buffer, 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(FailureOf(pair.stack, received), "10060|Socket Error # 10060\r\nConnection timed out.");
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  // A receive that may not wait finds nothing there either.
  EXPECT_EQ(pair.stack.SockRecvNoWait(pair.client.id, buffer, sizeof buffer), -1);
  EXPECT_EQ(pair.stack.SystemErrorCode(), WSAEWOULDBLOCK);
}

TEST(StackWindowsTest, ANameThatDoesNotResolveIs11001) {
  TStackWindows stack;
  for (int watched = 0; watched < 2; ++watched) {
    try {
      if (watched == 1) {
        stack.HostToAddressesWatched("no-such-host.invalid", AF_UNSPEC, [] { return 50; });
      } else {
        stack.ResolveToAddress("no-such-host.invalid");
      }
      FAIL() << "resolved";
    } catch (const ESocketError& error) {
      EXPECT_EQ(error.ErrorCode, WSAHOST_NOT_FOUND);
      EXPECT_STREQ(error.what(), "Socket Error # 11001\r\nHost not found.");
      EXPECT_EQ(stack.LastFailure, WSAHOST_NOT_FOUND);
    }
  }
}

TEST(StackWindowsTest, LoopbackInBothFamilies) {
  TStackWindows stack;
  EXPECT_EQ(stack.ResolveToAddress("LocalHost"), "127.0.0.1");
  EXPECT_EQ(stack.HostToAddress("127.0.0.1"), "127.0.0.1");

  Listener listener(stack, AF_INET6, "::1");
  OwnedSocket client(stack.NewSocket(SOCK_STREAM, 0, AF_INET6));
  ASSERT_EQ(stack.SockConnect(client.id, AF_INET6, "[::1]", listener.port), 0);
  int family = 0;
  std::string ip;
  int32_t port = 0;
  stack.SockPeerAddress(client.id, family, ip, port);
  EXPECT_EQ(family, AF_INET6);
  EXPECT_EQ(ip, "::1");
  EXPECT_EQ(port, listener.port);
}

TEST(StackWindowsTest, PendingBytesAndTheAbsentLowWaterMark) {
  LoopbackPair pair;
  ASSERT_EQ(pair.stack.SockSend(pair.server.id, "hello", 5, 0), 5);
  TSocketListWindows read_list;
  read_list.AddHandle(pair.client.id);
  ASSERT_EQ(pair.stack.SockSelect(&read_list, nullptr, nullptr, 5000), 1);
  EXPECT_EQ(pair.stack.SockPendingBytes(pair.client.id), 5);
  // Winsock refuses SO_RCVLOWAT; the stack's mark succeeds and the receive returns what came.
  EXPECT_EQ(pair.stack.SockSetReceiveLowWater(pair.client.id, 100), 0);
  char buffer[16];
  EXPECT_EQ(pair.stack.SockRecvNoWait(pair.client.id, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST(StackWindowsTest, SelectKeepsOnlyReadyHandlesAndRefusesMoreThan64) {
  LoopbackPair pair;
  ASSERT_EQ(pair.stack.SockSend(pair.server.id, "x", 1, 0), 1);
  TSocketListWindows read_list;
  read_list.AddHandle(pair.listener.socket.id);
  read_list.AddHandle(pair.client.id);
  TSocketListWindows write_list;
  write_list.AddHandle(pair.server.id);
  EXPECT_EQ(pair.stack.SockSelect(&read_list, &write_list, nullptr, 5000), 2);
  ASSERT_EQ(read_list.HandleCount(), 1);
  EXPECT_EQ(read_list.HandleAt(0), pair.client.id);
  EXPECT_EQ(write_list.HandleCount(), 1);

  TSocketListWindows full;
  for (int index = 0; index < kSocketSetSize; ++index)
    full.AddHandle(pair.client.id);
  EXPECT_THROW(full.AddHandle(pair.client.id), EStackSetSizeExceeded);
  EXPECT_THROW(full.HandleAt(kSocketSetSize), EStackSetSizeExceeded);
}

TEST(StackWindowsTest, SelectOnAClosedSocketFails) {
  TStackWindows stack;
  const TSocketId handle = stack.NewSocket(SOCK_STREAM, 0);
  ASSERT_EQ(stack.SockClose(handle), 0);
  TSocketListWindows read_list;
  read_list.AddHandle(handle);
  EXPECT_EQ(stack.SockSelect(&read_list, nullptr, nullptr, 0), -1);
  EXPECT_EQ(stack.SystemErrorCode(), WSAENOTSOCK);
}

TEST(StackWindowsTest, SocketListRemovesByMovingTheLast) {
  TSocketListWindows list;
  list.AddHandle(11);
  list.AddHandle(12);
  list.AddHandle(13);
  list.RemoveHandle(11);
  ASSERT_EQ(list.HandleCount(), 2);
  EXPECT_EQ(list.HandleAt(0), 13u);
  EXPECT_EQ(list.HandleAt(1), 12u);
}

TEST(StackWindowsTest, DatagramsCarryTheSenderAddress) {
  TStackWindows stack;
  OwnedSocket receiver(stack.NewSocket(SOCK_DGRAM, 0));
  ASSERT_EQ(stack.SockBind(receiver.id, AF_INET, "127.0.0.1", 0), 0);
  int family = 0;
  std::string ip;
  int32_t port = 0;
  stack.SockLocalAddress(receiver.id, family, ip, port);
  OwnedSocket sender(stack.NewSocket(SOCK_DGRAM, 0));
  ASSERT_EQ(stack.SockBind(sender.id, AF_INET, "127.0.0.1", 0), 0);
  int32_t sender_port = 0;
  stack.SockLocalAddress(sender.id, family, ip, sender_port);
  ASSERT_EQ(stack.SockSendTo(sender.id, "dgram", 5, 0, "127.0.0.1", port), 5);
  char buffer[16];
  std::string from_ip;
  int32_t from_port = 0;
  ASSERT_EQ(stack.SockRecvFrom(receiver.id, buffer, sizeof buffer, 0, from_ip, from_port), 5);
  EXPECT_EQ(std::string(buffer, 5), "dgram");
  EXPECT_EQ(from_ip, "127.0.0.1");
  EXPECT_EQ(from_port, sender_port);
}

TEST(StackWindowsTest, ServicesByNameOrNumber) {
  TStackWindows stack;
  EXPECT_EQ(stack.ServiceToPort("http"), 80);
  EXPECT_EQ(stack.ServiceToPort("8080"), 8080);
  try {
    stack.ServiceToPort("nosuch");
    FAIL() << "no service";
  } catch (const EInvalidServiceName& error) {
    EXPECT_STREQ(error.what(), "nosuch is not a valid service.");
  }
}

TEST(StackWindowsTest, TransmitFileSendsTheWholeFile) {
  ASSERT_EQ(FileServeHook, &TransmitFileServe);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("proxytest-transmit-" + platform::IntToStr(static_cast<int32_t>(GetCurrentProcessId())));
  std::string content;
  for (int index = 0; index < 100000; ++index)
    content.push_back(static_cast<char>(index % 251));
  std::ofstream(path, std::ios::binary) << content;

  LoopbackPair pair;
  std::string received;
  std::thread reader([&] {
    char buffer[8192];
    while (received.size() < content.size()) {
      const int32_t count = pair.stack.SockRecv(pair.server.id, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<size_t>(count));
    }
  });
  EXPECT_EQ(FileServeHook(pair.client.id, path.string()), static_cast<int64_t>(content.size()));
  reader.join();
  EXPECT_EQ(received, content);
  EXPECT_EQ(FileServeHook(pair.client.id, path.string() + ".missing"), 0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace proxytest
