#include "stack/stack.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "gtest/gtest.h"
#include "platform/time_limits.h"
#include "stack/platform_stack.h"
#include "stack/stack_posix.h"
#include "tests/support/loopback.h"
#include "tests/support/periodic_timer.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

// A stack that reports a chosen error code, so the checked-result rules can be driven.
class FixedErrorStack : public TStackPosix {
 public:
  int32_t SystemErrorCode() override {
    ++code_reads;
    return code;
  }
  int32_t code = 0;
  int code_reads = 0;
};

// A socket that closes itself.
struct OwnedSocket {
  explicit OwnedSocket(int handle) : fd(handle) {}
  ~OwnedSocket() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

// A listening socket on 127.0.0.1 and a connected client with its accepted peer.
struct LoopbackPair {
  TStackPosix stack;
  OwnedSocket listener{stack.NewSocket(SOCK_STREAM, 0)};
  OwnedSocket client{stack.NewSocket(SOCK_STREAM, 0)};
  OwnedSocket server{-1};
  int32_t port = 0;

  LoopbackPair() {
    EXPECT_EQ(stack.SockBind(listener.fd, AF_INET, "127.0.0.1", 0), 0);
    EXPECT_EQ(stack.SockListen(listener.fd, 4), 0);
    int family = 0;
    std::string ip;
    stack.SockLocalAddress(listener.fd, family, ip, port);
    EXPECT_EQ(stack.SockConnect(client.fd, AF_INET, "127.0.0.1", port), 0);
    std::string peer_ip;
    int32_t peer_port = 0;
    server.fd = stack.SockAccept(listener.fd, peer_ip, peer_port);
    EXPECT_EQ(peer_ip, "127.0.0.1");
  }
};

TEST(SocketErrorTest, MessagesCarryCodeAndFixedText) {
  TStackPosix stack;
  EXPECT_EQ(stack.ErrorText(10061), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(stack.ErrorText(11001), "Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(stack.ErrorText(11004), "Socket Error # 11004\r\n");
  EXPECT_EQ(stack.ErrorText(10035), "Socket Error # 10035\r\nOperation would block. ");
  EXPECT_EQ(stack.ErrorText(10066), "Socket Error # 10066\r\nDirectory not empty");
  EXPECT_EQ(stack.ErrorText(10005), "Socket Error # 10005\r\n");
  EXPECT_EQ(stack.ErrorText(0), "Socket Error # 0\r\n");
}

TEST(SocketErrorTest, ErrnoMapsByNameToWinsockCodes) {
  const std::pair<int, int32_t> cases[] = {{ECONNREFUSED, 10061},
                                           {ETIMEDOUT, 10060},
                                           {ECONNRESET, 10054},
                                           {EADDRINUSE, 10048},
                                           {ENOTSOCK, 10038},
                                           {EBADF, 10009},
                                           {EINTR, 10004},
                                           {EINPROGRESS, 10036},
                                           {EWOULDBLOCK, 10035},
                                           {EHOSTUNREACH, 10065},
                                           {ENOTEMPTY, 10066},
                                           {EPIPE, 10058},
                                           {0, 0}};
  for (const auto& [errno_value, code] : cases) {
    EXPECT_EQ(WinsockCodeFromErrno(errno_value), code) << "errno " << errno_value;
  }
  // No Winsock counterpart: never a code with an unrelated text (10000 + ENODATA would read
  // "Connection refused.").
  EXPECT_EQ(TStackPosix().ErrorText(WinsockCodeFromErrno(ENODATA)), FormatSocketError(ENODATA, ""));
}

TEST(StackTest, LocalhostAndDottedQuadsResolveWithoutLookup) {
  TStackPosix stack;
  for (const char* host : {"localhost", "LocalHost", "LOCALHOST"}) {
    EXPECT_EQ(stack.ResolveToAddress(host), "127.0.0.1") << host;
  }
  EXPECT_EQ(stack.ResolveToAddress("127.0.0.9"), "127.0.0.9");
  EXPECT_EQ(stack.ResolveToAddress("127.1.2.255"), "127.1.2.255");
}

TEST(StackTest, IsDottedQuadNeedsFourPartsFrom0To255) {
  for (const char* text : {"1.2.3.4", "0.0.0.0", "255.255.255.255", "127.0.0.1"}) {
    EXPECT_TRUE(TStack::IsDottedQuad(text)) << text;
  }
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "a.b.c.d", "1.2.3.256", "1..2.3", "1.2.3.", "-1.2.3.4"}) {
    EXPECT_FALSE(TStack::IsDottedQuad(text)) << text;
  }
}

TEST(StackTest, TextToAddressAndBack) {
  TStackPosix stack;
  EXPECT_EQ(stack.PackAddress("1.2.3.4"), (TAddressBytes{1, 2, 3, 4}));
  // The fourth part stops at a following ".".
  EXPECT_EQ(stack.PackAddress("1.2.3.4.5"), (TAddressBytes{1, 2, 3, 4}));
  EXPECT_EQ(stack.AddressToText(TAddressBytes{127, 0, 200, 7}), "127.0.200.7");
  EXPECT_THROW(stack.PackAddress("1.x.3.4"), platform::EConvertError);
  EXPECT_THROW(stack.PackAddress("1.2"), platform::EConvertError);
}

TEST(StackTest, UnknownHostIsHostNotFound) {
  TStackPosix stack;
  try {
    stack.ResolveToAddress("no-such-host.invalid");
    FAIL() << "resolved";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, WSAHOST_NOT_FOUND);
    EXPECT_STREQ(error.what(), "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(stack.LastFailure, WSAHOST_NOT_FOUND);
  }
}

TEST(StackTest, CheckSocketResultReadsTheCodeOnlyOnFailure) {
  FixedErrorStack stack;
  stack.code = WSAEADDRINUSE;
  EXPECT_FALSE(stack.CheckSocketResult(0));
  EXPECT_FALSE(stack.CheckSocketResult(5));
  EXPECT_EQ(stack.code_reads, 0);

  EXPECT_TRUE(stack.CheckSocketResult(-1, {WSAEADDRINUSE}));
  EXPECT_EQ(stack.LastFailure, WSAEADDRINUSE);

  stack.code = WSAECONNREFUSED;
  try {
    stack.CheckSocketResult(-1, {WSAEADDRINUSE});
    FAIL() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, WSAECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_EQ(stack.LastFailure, WSAECONNREFUSED);
}

TEST(StackTest, ServiceNamesAndPorts) {
  TStackPosix stack;
  EXPECT_EQ(stack.ServiceToPort("http"), 80);
  EXPECT_EQ(stack.ServiceToPort("80"), 80);
  try {
    stack.ServiceToPort("nosuch");
    FAIL() << "no exception";
  } catch (const EInvalidServiceName& error) {
    EXPECT_STREQ(error.what(), "nosuch is not a valid service.");
  }
  std::unique_ptr<platform::TStringList> services = stack.PortToServices(80);
  ASSERT_EQ(services->Count(), 2);
  EXPECT_EQ((*services)[0], "http");
  EXPECT_EQ((*services)[1], "www");
  EXPECT_EQ(stack.PortToServices(61999)->Count(), 0);  // not in /etc/services
}

TEST(StackTest, ByteOrder) {
  TStackPosix stack;
  const uint16_t net16 = stack.HostToNet16(0x1234);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&net16)[0], 0x12);
  EXPECT_EQ(stack.NetToHost16(net16), 0x1234);
  EXPECT_EQ(stack.NetToHost32(stack.HostToNet32(0x01020304)), 0x01020304u);
}

TEST(StackTest, SocketsAreCloseOnExec) {
  LoopbackPair pair;
  EXPECT_NE(fcntl(pair.client.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(pair.server.fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(StackTest, SendToAClosedPeerFailsWithoutSigpipe) {
  LoopbackPair pair;
  close(pair.server.fd);
  pair.server.fd = -1;
  const std::string data(65536, 'x');
  int32_t result = 0;
  // The first sends may still be accepted; once the reset is in, send fails instead of
  // killing the process with SIGPIPE.
  for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
    result = pair.stack.SockSend(pair.client.fd, data.data(), static_cast<int32_t>(data.size()), 0);
  }
  ASSERT_EQ(result, -1);
  const int32_t code = pair.stack.SystemErrorCode();
  EXPECT_TRUE(code == WSAECONNRESET || code == WSAESHUTDOWN) << code;
}

// A blocking connect that a signal interrupts still ends connected: the kernel's connect goes
// on, and the stack waits for its outcome instead of reporting EINTR (or EALREADY).
TEST(StackTest, InterruptedConnectStillConnects) {
  TStackPosix stack;
  OwnedSocket listener(stack.NewSocket(SOCK_STREAM, 0));
  ASSERT_EQ(stack.SockBind(listener.fd, AF_INET, "127.0.0.1", 0), 0);
  ASSERT_EQ(stack.SockListen(listener.fd, 0), 0);
  int family = 0;
  std::string ip;
  int32_t port = 0;
  stack.SockLocalAddress(listener.fd, family, ip, port);
  // The one connection the queue holds: the next connect's SYN is dropped until it is taken.
  OwnedSocket first(stack.NewSocket(SOCK_STREAM, 0));
  ASSERT_EQ(stack.SockConnect(first.fd, AF_INET, "127.0.0.1", port), 0);

  test::PeriodicTimer timer;
  timer.BlockForNewThreads();
  // Takes the first connection once the blocked connect has been interrupted a few times.
  std::thread acceptor([&] {
    for (int i = 0; i < test::kWaitTimeoutMs && test::PeriodicTimer::Ticks() < 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string peer_ip;
    int32_t peer_port = 0;
    OwnedSocket taken(stack.SockAccept(listener.fd, peer_ip, peer_port));
    OwnedSocket second(stack.SockAccept(listener.fd, peer_ip, peer_port));
    EXPECT_GE(second.fd, 0);
  });
  OwnedSocket client(stack.NewSocket(SOCK_STREAM, 0));
  timer.Start();
  const int result = stack.SockConnect(client.fd, AF_INET, "127.0.0.1", port);
  const int error = errno;
  timer.Stop();
  acceptor.join();
  EXPECT_EQ(result, 0) << "errno " << error;
  EXPECT_GE(test::PeriodicTimer::Ticks(), 20);
  stack.SockPeerAddress(client.fd, family, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
}

TEST(StackTest, PeerAndLocalAddresses) {
  LoopbackPair pair;
  int family = 0;
  std::string ip;
  int32_t port = 0;
  pair.stack.SockPeerAddress(pair.client.fd, family, ip, port);
  EXPECT_EQ(family, AF_INET);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, pair.port);
  EXPECT_THROW(pair.stack.SockPeerAddress(pair.listener.fd, family, ip, port), ESocketError);
  EXPECT_EQ(pair.stack.LastFailure, WSAENOTCONN);  // not connected
}

TEST(StackTest, LocalHostNamesAndAddresses) {
  TStackPosix stack;
  const std::string name = stack.LocalHostName();
  EXPECT_FALSE(name.empty());
  platform::TStringList& addresses = stack.HostAddressList();
  ASSERT_GE(addresses.Count(), 1);
  EXPECT_TRUE(TStack::IsDottedQuad(addresses[0])) << addresses[0];
  EXPECT_EQ(stack.PrimaryHostAddress(), addresses[0]);
  EXPECT_EQ(stack.AddressToHostName("127.0.0.1"), "localhost");  // from /etc/hosts
}

TEST(StackTest, DatagramsCarryTheSenderAddress) {
  TStackPosix stack;
  OwnedSocket receiver(stack.NewSocket(SOCK_DGRAM, 0));
  OwnedSocket sender(stack.NewSocket(SOCK_DGRAM, 0));
  ASSERT_EQ(stack.SockBind(receiver.fd, AF_INET, "127.0.0.1", 0), 0);
  ASSERT_EQ(stack.SockBind(sender.fd, AF_INET, "127.0.0.1", 0), 0);
  int family = 0;
  std::string ip;
  int32_t receiver_port = 0;
  int32_t sender_port = 0;
  stack.SockLocalAddress(receiver.fd, family, ip, receiver_port);
  stack.SockLocalAddress(sender.fd, family, ip, sender_port);
  ASSERT_EQ(stack.SockSendTo(sender.fd, "dgram", 5, 0, "127.0.0.1", receiver_port), 5);
  char buffer[16];
  std::string from_ip;
  int32_t from_port = 0;
  ASSERT_EQ(stack.SockRecvFrom(receiver.fd, buffer, sizeof buffer, 0, from_ip, from_port), 5);
  EXPECT_EQ(std::string(buffer, 5), "dgram");
  EXPECT_EQ(from_ip, "127.0.0.1");
  EXPECT_EQ(from_port, sender_port);
}

TEST(SocketListTest, HoldsAtMost64AndRemovesByMovingTheLast) {
  TSocketListPosix list;
  list.AddHandle(11);
  list.AddHandle(12);
  list.AddHandle(13);
  list.RemoveHandle(11);
  ASSERT_EQ(list.HandleCount(), 2);
  EXPECT_EQ(list.HandleAt(0), 13);
  EXPECT_EQ(list.HandleAt(1), 12);
  list.RemoveHandle(99);
  EXPECT_EQ(list.HandleCount(), 2);
  EXPECT_THROW(list.HandleAt(2), EStackSetSizeExceeded);
  EXPECT_THROW(list.HandleAt(-1), EStackSetSizeExceeded);

  TSocketListPosix full;
  for (int handle = 0; handle < 64; ++handle)
    full.AddHandle(handle);
  try {
    full.AddHandle(64);
    FAIL() << "65th handle accepted";
  } catch (const EStackSetSizeExceeded& error) {
    EXPECT_STREQ(error.what(), "Set Size Exceeded.");
  }
}

// A list that can hold more than a socket set, to see SockSelect refuse it before waiting.
class UnboundedList : public TSocketList {
 public:
  TSocketId HandleAt(int32_t index) const override { return handles[index]; }
  void AddHandle(TSocketId handle) override { handles.push_back(handle); }
  void RemoveHandle(TSocketId handle) override {
    handles.erase(std::find(handles.begin(), handles.end(), handle));
  }
  int32_t HandleCount() const override { return static_cast<int32_t>(handles.size()); }
  std::vector<TSocketId> handles;
};

TEST(SockSelectTest, RefusesMoreThan64HandlesBeforeWaiting) {
  LoopbackPair pair;
  UnboundedList list;
  for (int index = 0; index < 65; ++index)
    list.AddHandle(pair.client.fd);
  EXPECT_THROW(pair.stack.SockSelect(&list, nullptr, nullptr, NoTimeLimit), EStackSetSizeExceeded);
  list.RemoveHandle(pair.client.fd);
  // 64 are accepted: nothing to read, so the poll times out at once.
  EXPECT_EQ(pair.stack.SockSelect(&list, nullptr, nullptr, 0), 0);
  EXPECT_EQ(list.HandleCount(), 0);
}

TEST(SockSelectTest, KeepsOnlyReadyHandles) {
  LoopbackPair pair;
  ASSERT_EQ(pair.stack.SockSend(pair.server.fd, "x", 1, 0), 1);
  TSocketListPosix read_list;
  read_list.AddHandle(pair.listener.fd);
  read_list.AddHandle(pair.client.fd);
  TSocketListPosix write_list;
  write_list.AddHandle(pair.server.fd);
  EXPECT_EQ(pair.stack.SockSelect(&read_list, &write_list, nullptr, 1000), 2);
  ASSERT_EQ(read_list.HandleCount(), 1);
  EXPECT_EQ(read_list.HandleAt(0), pair.client.fd);
  EXPECT_EQ(write_list.HandleCount(), 1);
}

TEST(SockSelectTest, NoTimeLimitWaitsUntilReady) {
  LoopbackPair pair;
  std::thread sender([&] { pair.stack.SockSend(pair.server.fd, "late", 4, 0); });
  TSocketListPosix read_list;
  read_list.AddHandle(pair.client.fd);
  EXPECT_EQ(pair.stack.SockSelect(&read_list, nullptr, nullptr, NoTimeLimit), 1);
  sender.join();
}

TEST(SockSelectTest, AClosedDescriptorFails) {
  TStackPosix stack;
  const int handle = stack.NewSocket(SOCK_STREAM, 0);
  close(handle);
  TSocketListPosix read_list;
  read_list.AddHandle(handle);
  EXPECT_EQ(stack.SockSelect(&read_list, nullptr, nullptr, 0), -1);
}

TEST(FileServeHookTest, SendsTheWholeFile) {
  ASSERT_NE(FileServeHook, nullptr);
  test::TempDir dir("proxytest-sendfile");
  const std::string path = dir.File("body.bin");
  std::string content;
  for (int index = 0; index < 100000; ++index)
    content.push_back(static_cast<char>(index % 251));
  std::ofstream(path, std::ios::binary) << content;

  LoopbackPair pair;
  std::string received;
  std::thread reader([&] {
    char buffer[8192];
    while (received.size() < content.size()) {
      const int32_t count = pair.stack.SockRecv(pair.server.fd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<size_t>(count));
    }
  });
  EXPECT_EQ(FileServeHook(pair.client.fd, path), static_cast<int64_t>(content.size()));
  reader.join();
  EXPECT_EQ(received, content);
  EXPECT_EQ(FileServeHook(pair.client.fd, dir.File("missing")), 0);
}

}  // namespace
}  // namespace proxytest
