#include "socket/io_handler_socket.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "component/anti_freeze.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/connection_errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "stack/platform_stack.h"
#include "stack/stack_posix.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_server.h"

namespace proxytest {
namespace {

using testing::ElementsAre;

// A raw socket that closes itself.
class RawSocket {
 public:
  RawSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawSocket() {
    if (fd_ >= 0) close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  int Fd() const { return fd_; }

  // Binds to 127.0.0.1:port; false when that fails.
  bool Bind(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  int LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
};

// A listener whose accept queue is full, so that a further connect stays pending (Linux drops
// the SYN while the queue is full).
class HangingListener {
 public:
  HangingListener() {
    EXPECT_TRUE(listener_.Bind(0));
    EXPECT_EQ(listen(listener_.Fd(), 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Backlog 0 still queues one connection: this one fills the queue.
    EXPECT_EQ(connect(filler_.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  int Port() const { return listener_.LocalPort(); }

 private:
  RawSocket listener_;
  RawSocket filler_;
};

class CountingHook : public TAntiFreezeBase {
 public:
  explicit CountingHook(int32_t idle_ms) {
    platform::SetMainThread();
    IdleTimeOut = idle_ms;
  }
  void KeepResponsive() override { ++calls; }
  int calls = 0;
};

int OpenDescriptorCount() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

template <typename Exception>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.what();
  }
  return "(no exception)";
}

class IOHandlerSocketTest : public testing::Test {
 protected:
  void Connect(const std::string& host, int32_t port, int32_t timeout_ms = DefaultTimeLimit) {
    handler.PrepareTransport();
    handler.ConnectTransport(host, port, "", 0, 0, 0, timeout_ms);
  }
  std::string Receive(size_t count) {
    std::string bytes;
    char buffer[256];
    while (bytes.size() < count) {
      const int32_t got = handler.ReceiveBytes(buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

  TIOHandlerSocket handler;
  std::vector<std::string> statuses;
};

TEST_F(IOHandlerSocketTest, ConnectsToADottedAddressAndExchangesBytes) {
  test::ScriptedServer server;
  server.OnConnection(0).ExpectBytes(4).Send("pong").ExpectClose();
  handler.OnStatus = [&](TComponent*, TStatus, const std::string& text) {
    statuses.push_back(text);
  };
  Connect("127.0.0.1", server.Port());
  EXPECT_THAT(statuses, ElementsAre("Connecting to 127.0.0.1."));
  ASSERT_TRUE(handler.IsTransportOpen());
  EXPECT_EQ(handler.Endpoint()->RemoteIP, "127.0.0.1");
  EXPECT_EQ(handler.Endpoint()->RemotePort, server.Port());
  EXPECT_EQ(handler.Endpoint()->IP, "127.0.0.1");
  EXPECT_NE(handler.Endpoint()->Port, 0);

  EXPECT_EQ(handler.SendBytes("ping", 4), 4);
  EXPECT_TRUE(handler.WaitReadable(test::kWaitTimeoutMs));
  EXPECT_EQ(Receive(4), "pong");
  handler.CloseTransport();
  EXPECT_TRUE(server.WaitClientClosed(0));
  EXPECT_EQ(server.Received(0), "ping");
}

TEST_F(IOHandlerSocketTest, AHostNameIsResolvedFirst) {
  test::ScriptedServer server;
  handler.OnStatus = [&](TComponent*, TStatus, const std::string& text) {
    statuses.push_back(text);
  };
  Connect("LocalHost", server.Port());
  EXPECT_THAT(statuses, ElementsAre("Resolving hostname LocalHost.", "Connecting to 127.0.0.1."));
}

TEST_F(IOHandlerSocketTest, RefusedConnectRaisesTheSocketError) {
  const test::RefusingPort refusing;
  const int port = refusing.Port();
  try {
    Connect("127.0.0.1", port);
    FAIL() << "connected";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, WSAECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  // The connection layer releases the socket after a failed connect.
  EXPECT_TRUE(handler.IsTransportOpen());

  // With a time-out the failure comes as EConnectException with the same message and code.
  try {
    Connect("127.0.0.1", port, 2000);
    FAIL() << "connected";
  } catch (const EConnectException& error) {
    EXPECT_EQ(error.ErrorCode, WSAECONNREFUSED);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST_F(IOHandlerSocketTest, UnknownHostIsHostNotFound) {
  try {
    Connect("no-such-host.invalid", 80);
    FAIL() << "connected";
  } catch (const ESocketError& error) {
    EXPECT_EQ(error.ErrorCode, WSAHOST_NOT_FOUND);
    EXPECT_STREQ(error.what(), "Socket Error # 11001\r\nHost not found.");
  }
}

TEST_F(IOHandlerSocketTest, ClosedTransportRefusesTransfers) {
  const auto receive = [&] {
    char byte;
    handler.ReceiveBytes(&byte, 1);
  };
  EXPECT_EQ(MessageOf<EClosedSocket>(receive), "Disconnected.");  // never prepared
  test::ScriptedServer server;
  Connect("127.0.0.1", server.Port());
  handler.CloseTransport();
  EXPECT_FALSE(handler.IsTransportOpen());
  EXPECT_EQ(MessageOf<EClosedSocket>(receive), "Disconnected.");
  EXPECT_EQ(MessageOf<EClosedSocket>([&] { handler.SendBytes("x", 1); }), "Disconnected.");
  EXPECT_EQ(MessageOf<EConnClosedGracefully>([&] { handler.WaitReadable(0); }),
            "Connection Closed Gracefully.");
}

TEST_F(IOHandlerSocketTest, WaitReadableWaitsInHookSlices) {
  test::ScriptedServer server;
  server.OnConnection(0).ExpectBytes(1).Send("x");
  Connect("127.0.0.1", server.Port());
  EXPECT_FALSE(handler.WaitReadable(0));
  {
    CountingHook hook(20);
    // 70 ms in slices of 20: 10 + 20 + 20 + 20, the hook after each, all idle.
    EXPECT_FALSE(handler.WaitReadable(70));
    EXPECT_EQ(hook.calls, 4);
    hook.calls = 0;
    ASSERT_EQ(handler.SendBytes("?", 1), 1);
    EXPECT_TRUE(handler.WaitReadable(NoTimeLimit));
    EXPECT_EQ(hook.calls, 0) << "the hook runs only when the wait found nothing (OnlyWhenIdle)";
  }
  EXPECT_TRUE(handler.WaitReadable(0));
  EXPECT_EQ(Receive(1), "x");
}

int ReceiveLowWaterOf(TIOHandlerSocket& handler) {
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(handler.Endpoint()->OsSocket, SOL_SOCKET, SO_RCVLOWAT, &value, &length);
  return value;
}

// A mark above what came must not hold the bytes back: the wait looks between its slices,
// drops the mark and reports them, so that a blocking receive takes them at once.
TEST_F(IOHandlerSocketTest, FewerBytesThanTheLowWaterMarkStillEndTheWait) {
  test::ScriptedServer server;
  server.OnConnection(0).ExpectBytes(1).Send(std::string(1000, 'x')).StayOpen();
  Connect("127.0.0.1", server.Port());
  handler.SetReceiveLowWater(40000);
  EXPECT_EQ(ReceiveLowWaterOf(handler), 40000);
  EXPECT_FALSE(handler.WaitReadable(0));
  EXPECT_FALSE(handler.WaitReadable(30)) << "nothing came";
  ASSERT_EQ(handler.SendBytes("?", 1), 1);
  EXPECT_TRUE(handler.WaitReadable(test::kWaitTimeoutMs));
  ASSERT_EQ(ReceiveLowWaterOf(handler), 1) << "a blocking receive would wait for the mark";
  EXPECT_EQ(Receive(1000), std::string(1000, 'x'));

  // A new socket starts from the kernel's mark; a mark asked for again is applied to it.
  server.OnConnection(1).StayOpen();
  handler.SetReceiveLowWater(20000);
  Connect("127.0.0.1", server.Port());
  EXPECT_EQ(ReceiveLowWaterOf(handler), 1);
  handler.SetReceiveLowWater(20000);
  EXPECT_EQ(ReceiveLowWaterOf(handler), 20000);
}

// A receive that waits in the same call: not at all, within a limit, or without one; a close
// and a closed transport tell apart from a wait that ran out.
TEST_F(IOHandlerSocketTest, ReceiveWaitingWaitsInTheReceiveItself) {
  test::ScriptedServer server;
  server.OnConnection(0)
      .ExpectBytes(1)
      .Send("pong")
      .ExpectBytes(1)
      .Pause(30)
      .Send("late")
      .ExpectBytes(1)
      .Close();
  Connect("127.0.0.1", server.Port());
  char buffer[16];
  int32_t got = -7;
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 0, got));
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut) << "nothing has come yet";
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 20, got));
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut) << "nothing came within the limit";
  ASSERT_EQ(handler.SendBytes("?", 1), 1);
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, test::kWaitTimeoutMs, got));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "pong");
  ASSERT_EQ(handler.SendBytes("?", 1), 1);
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, NoTimeLimit, got));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(got, 0))), "late");
  ASSERT_EQ(handler.SendBytes("?", 1), 1);
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, test::kWaitTimeoutMs, got));
  EXPECT_EQ(got, 0) << "the close";
  handler.CloseTransport();
  EXPECT_FALSE(handler.ReceiveWaiting(buffer, sizeof buffer, 0, got));
}

// The hook runs from readiness waits, which a receive cannot run: a hooked wait is left to
// WaitReadable.
TEST_F(IOHandlerSocketTest, ReceiveWaitingLeavesHookedWaitsToWaitReadable) {
  test::ScriptedServer server;
  server.OnConnection(0).StayOpen();
  Connect("127.0.0.1", server.Port());
  char buffer[16];
  int32_t got = -7;
  CountingHook hook(20);
  EXPECT_FALSE(handler.ReceiveWaiting(buffer, sizeof buffer, 0, got));
}

// A wait under a mark is one receive: fewer bytes than the mark still end it within a slice
// (the kernel's receive time-out gives what came short of the mark), nothing at all ends it
// when its time is up, and a look needs no wait.
TEST_F(IOHandlerSocketTest, AWaitUnderAMarkIsOneReceiveThatEndsWithFewerBytes) {
  test::ScriptedServer server;
  server.OnConnection(0).Send("hello").StayOpen();
  Connect("127.0.0.1", server.Port());
  handler.SetReceiveLowWater(20000);
  char buffer[16];
  int32_t got = -7;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, test::kWaitTimeoutMs, got));
  ASSERT_EQ(got, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "the five bytes were not left waiting for the mark";
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 50, got));
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut);
  ASSERT_TRUE(handler.ReceiveWaiting(buffer, sizeof buffer, 0, got)) << "a look needs no wait";
  EXPECT_EQ(got, TIOHandler::kReceiveTimedOut);
  EXPECT_EQ(ReceiveLowWaterOf(handler), 20000) << "the mark stays for the next wait";
}

TEST_F(IOHandlerSocketTest, UseNagleFalseSetsNoDelay) {
  test::ScriptedServer server;
  const auto no_delay = [&] {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(handler.Endpoint()->OsSocket, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
  };
  Connect("127.0.0.1", server.Port());
  EXPECT_EQ(no_delay(), 0);
  handler.UseNagle = false;
  Connect("127.0.0.1", server.Port());
  EXPECT_EQ(no_delay(), 1);
}

// Three consecutive ports that were free a moment ago.
int FreePortRun() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int base = test::FreePort();
    if (base == 0 || base > 65533) continue;
    RawSocket a, b, c;
    if (a.Bind(base) && b.Bind(base + 1) && c.Bind(base + 2)) return base;
  }
  ADD_FAILURE() << "no run of three free ports";
  return 0;
}

class BindTest : public IOHandlerSocketTest {
 protected:
  void ConnectBound(int32_t port, int32_t low, int32_t high) {
    handler.PrepareTransport();
    handler.ConnectTransport("127.0.0.1", server.Port(), "127.0.0.1", port, low, high,
                             DefaultTimeLimit);
  }
  test::ScriptedServer server;
};

TEST_F(BindTest, RangeIsTriedFromTheTopDown) {
  const int base = FreePortRun();
  RawSocket top, middle;
  ASSERT_TRUE(top.Bind(base + 2));
  ASSERT_TRUE(middle.Bind(base + 1));
  ConnectBound(0, base, base + 2);
  EXPECT_EQ(handler.Endpoint()->Port, base);
  EXPECT_EQ(handler.Endpoint()->ClientPortMin, base);
  EXPECT_EQ(handler.Endpoint()->ClientPortMax, base + 2);
}

TEST_F(BindTest, ARangeWithNoFreePortFails) {
  const int base = FreePortRun();
  RawSocket low, high;
  ASSERT_TRUE(low.Bind(base));
  ASSERT_TRUE(high.Bind(base + 1));
  EXPECT_EQ(MessageOf<ECanNotBindPortInRange>([&] { ConnectBound(0, base, base + 1); }),
            platform::Format("Can not bind in port range (%d - %d)", base, base + 1));
  EXPECT_EQ(handler.Endpoint()->Port, base);
}

TEST_F(BindTest, AnInvertedRangeIsRefused) {
  EXPECT_EQ(MessageOf<EInvalidPortRange>([&] { ConnectBound(0, 6000, 5000); }),
            "Invalid Port Range (6000 - 5000)");
}

TEST_F(BindTest, AGivenPortIgnoresTheRange) {
  const int base = FreePortRun();
  RawSocket taken;
  ASSERT_TRUE(taken.Bind(base));
  EXPECT_EQ(MessageOf<ECouldNotBindSocket>([&] { ConnectBound(base, base + 1, base + 2); }),
            "Could not bind socket. Address and port are already in use.");
  ConnectBound(base + 1, base + 2, base + 2);
  EXPECT_EQ(handler.Endpoint()->Port, base + 1);
}

TEST_F(BindTest, AHalfRangeBindsAnyPort) {
  ConnectBound(0, 0, 5000);
  EXPECT_GT(handler.Endpoint()->Port, 5000);  // the system's choice, not the range
}

TEST_F(IOHandlerSocketTest, TimedConnectSucceedsOrTimesOutAndCloses) {
  test::ScriptedServer server;
  Connect("127.0.0.1", server.Port(), 2000);
  EXPECT_TRUE(handler.IsTransportOpen());
  EXPECT_EQ(handler.Endpoint()->RemotePort, server.Port());
  ASSERT_EQ(handler.SendBytes("hi", 2), 2);  // back in blocking mode, connected
  EXPECT_TRUE(server.WaitReceived(0, 2));
  Connect("127.0.0.1", server.Port(), NoTimeLimit);
  EXPECT_TRUE(handler.IsTransportOpen());

  HangingListener hanging;
  CountingHook hook(50);
  EXPECT_EQ(MessageOf<EConnectTimeout>([&] { Connect("127.0.0.1", hanging.Port(), 200); }),
            "Connect timed out.");
  EXPECT_FALSE(handler.IsTransportOpen()) << "a timed-out connect closes its socket";
  EXPECT_EQ(hook.calls, 3);  // steps of 50 while 50 < remaining: at 200, 150 and 100
}

// Records the steps of the timed connect instead of waiting on the kernel; after
// `fake_steps` steps it lets the real wait decide.
class SteppedHandler : public TIOHandlerSocket {
 public:
  bool WaitConnectStep(int32_t step_ms) override {
    steps.push_back(step_ms);
    if (static_cast<int>(steps.size()) <= fake_steps) return false;
    return TIOHandlerSocket::WaitConnectStep(step_ms);
  }
  std::vector<int32_t> steps;
  int fake_steps = 1 << 30;
};

TEST(TimedConnectStepsTest, StepsHookCallsAndTimeOut) {
  struct Case {
    int32_t timeout_ms;
    int32_t idle_ms;  // 0: no anti-freeze hook
    std::vector<int32_t> steps;
    int hook_calls;
  };
  const Case cases[] = {
      {50, 0, {50}, 0},
      {125, 0, {125}, 0},
      {126, 0, {125, 1}, 0},
      {300, 0, {125, 125, 50}, 0},
      {300, 50, {50, 50, 50, 50, 50, 50}, 5},
      {300, 200, {125, 125, 50}, 2},
  };
  HangingListener hanging;
  for (const Case& row : cases) {
    SteppedHandler handler;
    std::unique_ptr<CountingHook> hook;
    if (row.idle_ms > 0) hook = std::make_unique<CountingHook>(row.idle_ms);
    handler.PrepareTransport();
    EXPECT_THROW(handler.ConnectTransport("127.0.0.1", hanging.Port(), "", 0, 0, 0, row.timeout_ms),
                 EConnectTimeout);
    EXPECT_EQ(handler.steps, row.steps) << row.timeout_ms << " ms, idle " << row.idle_ms;
    EXPECT_EQ(hook ? hook->calls : 0, row.hook_calls) << row.timeout_ms << " ms";
    EXPECT_FALSE(handler.IsTransportOpen());
  }
}

TEST(TimedConnectStepsTest, DefaultTimeOutWithAnActiveHookIs120Seconds) {
  HangingListener hanging;
  SteppedHandler handler;
  CountingHook hook(100);
  handler.PrepareTransport();
  EXPECT_THROW(handler.ConnectTransport("127.0.0.1", hanging.Port(), "", 0, 0, 0, 0),
               EConnectTimeout);
  int32_t total = 0;
  for (int32_t step : handler.steps)
    total += step;
  EXPECT_EQ(total, 120000);
  EXPECT_EQ(hook.calls, 1199);
}

TEST(TimedConnectStepsTest, NoTimeLimitStepsUntilTheConnectFinishes) {
  test::ScriptedServer server;
  SteppedHandler handler;
  handler.fake_steps = 3;
  handler.PrepareTransport();
  handler.ConnectTransport("127.0.0.1", server.Port(), "", 0, 0, 0, NoTimeLimit);
  EXPECT_EQ(handler.steps, (std::vector<int32_t>{125, 125, 125, 125}));
  EXPECT_TRUE(handler.IsTransportOpen());
}

TEST(DescriptorLeakTest, ManyConnectsLeaveNoDescriptorBehind) {
  TIOHandlerSocket handler;
  RawSocket listener;
  ASSERT_TRUE(listener.Bind(0));
  ASSERT_EQ(listen(listener.Fd(), 16), 0);
  const test::RefusingPort refusing;
  const int refused_port = refusing.Port();
  HangingListener hanging;
  const int before = OpenDescriptorCount();

  for (int round = 0; round < 300; ++round) {
    handler.PrepareTransport();
    handler.ConnectTransport("127.0.0.1", listener.LocalPort(), "", 0, 0, 0,
                             round % 2 == 0 ? DefaultTimeLimit : 1000);
    const int accepted = accept(listener.Fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);
    handler.CloseTransport();
  }
  for (int round = 0; round < 50; ++round) {
    handler.PrepareTransport();
    EXPECT_ANY_THROW(handler.ConnectTransport("127.0.0.1", refused_port, "", 0, 0, 0,
                                              round % 2 == 0 ? DefaultTimeLimit : 1000));
    // No CloseTransport: preparing again must not lose the socket the failure left open.
  }
  handler.CloseTransport();
  for (int round = 0; round < 3; ++round) {
    handler.PrepareTransport();
    EXPECT_THROW(handler.ConnectTransport("127.0.0.1", hanging.Port(), "", 0, 0, 0, 20),
                 EConnectTimeout);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(SocksInfoPropertyTest, OnDemandSettingsAreOwnedAndLinked) {
  TIOHandlerSocket handler;
  TSocksInfo* own = handler.SocksInfo();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(handler.SocksInfo(), own);
  EXPECT_EQ(own->Version, svNoSocks);
  EXPECT_EQ(own->Port, 1080);
  EXPECT_EQ(own->Owner(), nullptr);
  EXPECT_EQ(own->LinkedIOHandler(), &handler);

  // Settings without an owner are copied into the handler's own object.
  TSocksInfo loose;
  loose.Version = svSocks5;
  loose.Host = "127.0.0.1";
  loose.Port = 1081;
  loose.Authentication = saUsernamePassword;
  loose.Username = "user";
  loose.Password = "secret";
  handler.SetSocksInfo(&loose);
  EXPECT_EQ(handler.SocksInfo(), own);
  EXPECT_EQ(own->Version, svSocks5);
  EXPECT_EQ(own->Host, "127.0.0.1");
  EXPECT_EQ(own->Port, 1081);
  EXPECT_EQ(own->Authentication, saUsernamePassword);
  EXPECT_EQ(own->Username, "user");
  EXPECT_EQ(own->Password, "secret");
  EXPECT_EQ(own->LinkedIOHandler(), &handler);
  EXPECT_EQ(loose.LinkedIOHandler(), nullptr);
}

TEST(SocksInfoPropertyTest, OwnedSettingsAreLinkedAndDroppedWhenDestroyed) {
  TIOHandlerSocket handler;
  auto form = std::make_unique<TComponent>();
  auto* placed = new TSocksInfo(form.get());
  placed->Version = svSocks4;
  handler.SetSocksInfo(placed);
  EXPECT_EQ(handler.SocksInfo(), placed);
  EXPECT_EQ(placed->LinkedIOHandler(), &handler);

  form.reset();  // destroys the placed settings
  TSocksInfo* fresh = handler.SocksInfo();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Version, svNoSocks);
  EXPECT_EQ(fresh->Owner(), nullptr);

  // An unowned object after an owned one: the handler goes back to settings of its own.
  TComponent other_form;
  auto* second = new TSocksInfo(&other_form);
  handler.SetSocksInfo(second);
  TSocksInfo loose;
  loose.Host = "localhost";
  handler.SetSocksInfo(&loose);
  EXPECT_NE(handler.SocksInfo(), second);
  EXPECT_EQ(handler.SocksInfo()->Host, "localhost");
  EXPECT_EQ(second->Host, "");
}

TEST(SocksInfoPropertyTest, TheLinkDropsWhenTheHandlerGoes) {
  TComponent form;
  auto* placed = new TSocksInfo(&form);
  placed->Version = svSocks5;
  {
    TIOHandlerSocket handler;
    handler.SetSocksInfo(placed);
    EXPECT_EQ(placed->LinkedIOHandler(), &handler);
  }
  EXPECT_EQ(placed->LinkedIOHandler(), nullptr);
  EXPECT_THROW(placed->RunSocksHandshake("127.0.0.1", 80), ESocksError);
}

TEST(SocksInfoPropertyTest, CopyingIsBetweenSettingsOnly) {
  TSocksInfo settings;
  TComponent other;
  EXPECT_EQ(MessageOf<platform::EConvertError>([&] { settings.Assign(other); }),
            "Cannot assign a TComponent to a TSocksInfo.");
  EXPECT_EQ(MessageOf<platform::EConvertError>([&] { other.Assign(settings); }),
            "Cannot assign a TSocksInfo to a TComponent.");
}

}  // namespace
}  // namespace proxytest

namespace proxytest {
namespace {

// A name that resolves to ::1 first and 127.0.0.1 second, as a dual-stack host does.
class DualStack : public TStackPosix {
 public:
  static std::unique_ptr<TStack> Make() { return std::make_unique<DualStack>(); }
  std::vector<std::string> HostToAddresses(const std::string& host) override {
    if (host == "dual.test") return {"::1", "127.0.0.1"};
    return TStackPosix::HostToAddresses(host);
  }
  // A connect with a limit looks up within it, watched.
  std::vector<std::string> HostToAddressesWatched(const std::string& host, int family,
                                                  const TLookupWatch& watch) override {
    if (host == "dual.test") return {"::1", "127.0.0.1"};
    return TStackPosix::HostToAddressesWatched(host, family, watch);
  }
};

class EachAddressInTurn : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TComponent::LiveComponentCount(), 0) << "a component outlived its test";
    SetActiveStackClass(&DualStack::Make);
  }
  void TearDown() override { SetActiveStackClass(nullptr); }
};

// Only 127.0.0.1 listens: ::1 refuses, and the next address is tried, with or without a limit.
TEST_F(EachAddressInTurn, ARefusedAddressMovesOnToTheNext) {
  test::ScriptedServer server;
  for (int32_t timeout_ms : {DefaultTimeLimit, 2000}) {
    TIOHandlerSocket handler;
    std::vector<std::string> statuses;
    handler.OnStatus = [&](TComponent*, TStatus, const std::string& text) {
      statuses.push_back(text);
    };
    handler.PrepareTransport();
    handler.ConnectTransport("dual.test", server.Port(), "", 0, 0, 0, timeout_ms);
    EXPECT_THAT(statuses, ElementsAre("Resolving hostname dual.test.", "Connecting to ::1.",
                                      "Connecting to 127.0.0.1."));
    EXPECT_EQ(handler.Endpoint()->RemoteIP, "127.0.0.1");
    handler.CloseTransport();
  }
}

TEST_F(EachAddressInTurn, WhenEveryAddressRefusesTheLastFailureIsRaised) {
  TIOHandlerSocket handler;
  handler.PrepareTransport();
  const test::RefusingPort refusing;
  try {
    handler.ConnectTransport("dual.test", refusing.Port(), "", 0, 0, 0, DefaultTimeLimit);
    ADD_FAILURE() << "a closed port answered";
  } catch (const ESocketError& error) {
    EXPECT_EQ(std::string(error.what()), "Socket Error # 10061\r\nConnection refused.");
  }
}

// A stack that counts its binds.
class BindCountingStack : public TStackPosix {
 public:
  static std::unique_ptr<TStack> Make() { return std::make_unique<BindCountingStack>(); }
  int SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) override {
    ++binds;
    return TStackPosix::SockBind(handle, family, ip, port);
  }
  static inline int binds = 0;
};

// A client socket binds before its connect only when a local address or port is asked for;
// otherwise the connect picks the port, which the endpoint reads back afterwards.
TEST(ClientBindTest, BindsOnlyWhenALocalAddressOrPortIsAsked) {
  ASSERT_EQ(TComponent::LiveComponentCount(), 0) << "a component outlived its test";
  SetActiveStackClass(&BindCountingStack::Make);
  {
    test::ScriptedServer server;
    // One port per row: a port this client closed first stays taken in TIME_WAIT.
    const int port = test::FreePort();
    int range_port = test::FreePort();
    while (range_port == port)
      range_port = test::FreePort();
    const struct Case {
      const char* name;
      std::string ip;
      int32_t port, low, high;
      int binds;
    } cases[] = {
        {"nothing asked", "", 0, 0, 0, 0},
        {"half a range", "", 0, 0, 5000, 0},
        {"a local address", "127.0.0.1", 0, 0, 0, 1},
        {"a local port", "", port, 0, 0, 1},
        {"a whole range", "", 0, range_port, range_port, 1},
    };
    for (const Case& c : cases) {
      TIOHandlerSocket handler;
      BindCountingStack::binds = 0;
      handler.PrepareTransport();
      handler.ConnectTransport("127.0.0.1", server.Port(), c.ip, c.port, c.low, c.high,
                               DefaultTimeLimit);
      EXPECT_EQ(BindCountingStack::binds, c.binds) << c.name;
      EXPECT_EQ(handler.Endpoint()->IP, "127.0.0.1") << c.name;
      if (c.port != 0 || c.low != 0) {
        EXPECT_EQ(handler.Endpoint()->Port, c.port != 0 ? c.port : c.low) << c.name;
      } else {
        EXPECT_GT(handler.Endpoint()->Port, 0) << c.name;  // the connect's choice
      }
      handler.CloseTransport();
    }
  }
  SetActiveStackClass(nullptr);
}

}  // namespace
}  // namespace proxytest
