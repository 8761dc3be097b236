// A cancel through the anti-freeze hook reaches the waits that are not a read of the
// connection: the TLS handshake's own polls (on the socket, and inside a proxy's TLS) and the
// name lookup. The hook does what the window's does: once asked, it closes the client's
// transport and raises ECancelled. Each call ends soon after the cancel, leaves no descriptor
// behind, and the next call on the same client works.
//
// A lookup that stalls: nss_wrapper (LD_PRELOAD, installed by scripts/setup) reads its hosts
// file from a FIFO, and opening a FIFO for reading waits until a writer comes. The name looked
// up is "127.1", which the system's resolver answers itself, without any name server, once
// the wrapper lets it go on. This program starts itself again under the wrapper.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "component/anti_freeze.h"
#include "http/http_client.h"
#include "platform/sync.h"
#include "stack/socket_error.h"
#include "tests/faults/fault_table.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {
namespace {

using Clock = std::chrono::steady_clock;

// The hook's idle time: how long a wait goes between two runs of it.
constexpr int32_t kIdleMs = 50;
// From the cancel to the end of the call: a few idle slices and the close, on a loaded machine.
constexpr int kCancelEndsWithinMs = 1000;
const std::string kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr const char* kWrappedMark = "PROXYTEST_NSS_WRAPPED";

// The window's hook without the window: once CancelWhen says so, the transport is closed and
// ECancelled leaves the wait.
class CancellingHook : public TAntiFreezeBase {
 public:
  CancellingHook() {
    platform::SetMainThread();
    IdleTimeOut = kIdleMs;
  }
  void KeepResponsive() override {
    ++Runs;
    if (!CancelWhen || !CancelWhen()) return;
    cancelled_at_ = Clock::now();
    if (OnCancel) OnCancel();
    throw ECancelled();
  }
  // Milliseconds from the cancel until now.
  int64_t SinceCancelMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled_at_)
        .count();
  }

  std::function<bool()> CancelWhen;
  std::function<void()> OnCancel;
  int Runs = 0;

 private:
  Clock::time_point cancelled_at_ = Clock::now();
};

class CancelFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_.SSLOptions()->RootCertFile = test::FaultCa().CaCert();
    tls_.ProxyTlsOptions.RootCertFile = test::FaultCa().CaCert();
    client_.SetIOHandler(&tls_);
    // No limit anywhere: only the cancel can end the waits.
    client_.ReadTimeout = 0;
    client_.ProtocolVersion = pv1_1;
    hook_.OnCancel = [this] { tls_.CloseTransport(); };
  }
  void TearDown() override { client_.SetIOHandler(nullptr); }

  // The call ends in ECancelled soon after the hook cancelled it.
  void ExpectCancelled(const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "the call succeeded";
    } catch (const ECancelled&) {
      EXPECT_LT(hook_.SinceCancelMs(), kCancelEndsWithinMs);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "failed with " << test::ClassOf(error) << " \"" << error.what() << "\"";
    }
    client_.CloseConnection();
  }

  // The same client, plain and direct, with the hook still in place.
  // The client goes through the SOCKS 4 server on loopback at port.
  void UseSocks4(int port) {
    tls_.SocksInfo()->Version = svSocks4;
    tls_.SocksInfo()->Host = "127.0.0.1";
    tls_.SocksInfo()->Port = port;
  }

  void ExpectNextCallWorks(const std::string& host = "127.0.0.1") {
    hook_.CancelWhen = nullptr;
    client_.ProxyParams().SetProxyServer("");
    client_.ProxyParams().ProxyOverTls = false;
    test::ScriptedServer next;
    next.OnConnection(0).ExpectUntil("\r\n\r\n").Send(kOkReply).Close();
    EXPECT_EQ(client_.GetAsText("http://" + host + ":" + std::to_string(next.Port()) + "/next"),
              "ok");
    client_.CloseConnection();
  }

  CancellingHook hook_;
  test::TlsOrigin origin_;  // plays a proxy reached over TLS
  TSSLIOHandlerSocket tls_;
  THTTP client_;
};

TEST_F(CancelFaults, CancelEndsATlsHandshakeThatWaitsWithoutLimit) {
  struct Row {
    const char* name;
    bool through_tls_proxy;
  };
  for (const Row& row : {Row{"server that never answers the ClientHello", false},
                         Row{"origin behind a TLS proxy that never answers", true}}) {
    SCOPED_TRACE(row.name);
    const int descriptors = test::OpenDescriptors();
    {
      test::ScriptedServer server;
      std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/x";
      if (row.through_tls_proxy) {
        server.OnConnection(0)
            .HandOff(origin_.Serve(
                test::TlsOrigin::Answer("HTTP/1.1 200 Connection established\r\n\r\n", false)))
            .StayOpen();
        client_.ProxyParams().SetProxyServer("127.0.0.1");
        client_.ProxyParams().SetProxyPort(server.Port());
        client_.ProxyParams().ProxyOverTls = true;
        url = "https://localhost/x";
      } else {
        server.OnConnection(0).ExpectBytes(5).StayOpen();
      }
      // Cancelled once the (inner) ClientHello is on its way: the server records only what
      // comes after the TLS proxy's own session answered CONNECT.
      const std::size_t wanted = row.through_tls_proxy ? 1 : 5;
      hook_.CancelWhen = [&server, wanted] { return server.Received(0).size() >= wanted; };
      ExpectCancelled([&] { client_.GetAsText(url); });
      EXPECT_TRUE(server.WaitClientClosed(0, kCancelEndsWithinMs));
    }
    EXPECT_EQ(test::OpenDescriptors(), descriptors) << "a descriptor was left behind";
    ExpectNextCallWorks();
  }
}

// Writes to the FIFO the lookup waits on, which lets it go on.
void ReleaseLookup(const std::string& fifo) {
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < give_up) {
    // Opening for writing without waiting succeeds only while a reader waits.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the lookup never opened " << fifo;
}

// What this process's descriptors are open on, one "fd -> target" line each, leaving out
// the wrapper's own hosts file (it keeps the last one it read open) and the listing itself.
std::string DescriptorTargets(const std::string& hosts) {
  std::string targets;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
      const std::string_view seen = target;
      if (seen.starts_with(hosts) || seen.starts_with("/proc/")) continue;
      targets += std::string(entry->d_name) + " -> " + target + "\n";
    }
    ::closedir(dir);
  }
  return targets;
}

// This process's threads.
int Threads() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// Waits until the count comes back to what it was; false after a few seconds.
bool BackTo(const std::function<int()>& count, int was) {
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  while (count() != was) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool NssWrapperLoaded() {
  return test::ReadFile("/proc/self/maps").find("libnss_wrapper") != std::string::npos;
}

// The wrapper's hosts file (named before the program started) as a FIFO for one test, so the
// first lookup stalls until Release. Release lets the abandoned lookup end and checks that it
// left nothing behind.
class StalledLookups {
 public:
  StalledLookups() {
    EXPECT_TRUE(NssWrapperLoaded()) << "libnss_wrapper.so is not loaded: run scripts/setup";
    const char* hosts = std::getenv("NSS_WRAPPER_HOSTS");
    if (hosts == nullptr) {
      ADD_FAILURE() << "NSS_WRAPPER_HOSTS is not set";
      return;
    }
    fifo_ = hosts;
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    descriptors_ = DescriptorTargets(fifo_);
    threads_ = Threads();
  }
  ~StalledLookups() {
    if (!fifo_.empty()) ::unlink(fifo_.c_str());
  }
  StalledLookups(const StalledLookups&) = delete;
  StalledLookups& operator=(const StalledLookups&) = delete;

  void Release() {
    ReleaseLookup(fifo_);
    // An empty hosts file from here on: the wrapper finds nothing and asks the system.
    ::unlink(fifo_.c_str());
    const int empty = ::open(fifo_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (empty >= 0) ::close(empty);
    // (The wrapper cannot take two lookups at once: the next waits for the abandoned one.)
    EXPECT_TRUE(BackTo(Threads, threads_)) << "the abandoned lookup's thread never ended";
    EXPECT_EQ(DescriptorTargets(fifo_), descriptors_) << "a descriptor was left behind";
  }

 private:
  std::string fifo_;
  std::string descriptors_;
  int threads_ = 0;
};

TEST_F(CancelFaults, CancelEndsANameLookupThatStalls) {
  StalledLookups stalled;
  // The first run of the hook comes from the lookup's wait: nothing else waits before it.
  hook_.Runs = 0;
  hook_.CancelWhen = [this] { return hook_.Runs >= 2; };
  const Clock::time_point start = Clock::now();
  ExpectCancelled([&] { client_.GetAsText("http://127.1:9/x"); });
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
            kCancelEndsWithinMs);
  // The abandoned lookup ends once it is let go, and leaves nothing behind.
  stalled.Release();
  // A name looked up under the hook, to the end this time.
  ExpectNextCallWorks("127.1");
}

// SOCKS 4 carries an address only: the client looks up the target itself, after the connect
// to the SOCKS server, and a cancel ends that lookup too.
TEST_F(CancelFaults, CancelEndsSocks4sLookupOfItsTarget) {
  StalledLookups stalled;
  {
    test::ScriptedServer socks;
    socks.OnConnection(0).StayOpen();
    UseSocks4(socks.Port());
    // The connect to the SOCKS server on loopback is over at once: the hook's runs come from
    // the lookup's wait.
    hook_.Runs = 0;
    hook_.CancelWhen = [this] { return hook_.Runs >= 2; };
    ExpectCancelled([&] { client_.GetAsText("http://127.1:9/x"); });
    EXPECT_TRUE(socks.WaitClientClosed(0, kCancelEndsWithinMs));
  }
  stalled.Release();
  tls_.SocksInfo()->Version = svNoSocks;
  ExpectNextCallWorks("127.1");
}

// Without the hook (as the CLI runs), a stalled lookup ends in the connect limit, which bounds
// the lookup, the TCP connect and a SOCKS handshake together; the time-out names the lookup.
class LookupLimitFaults : public CancelFaults {
 protected:
  static constexpr int32_t kLimitMs = 300;
  static constexpr int kSlackMs = 1500;

  void ExpectConnectTimeout(const std::function<void()>& call) {
    hook_.Active = false;
    client_.ReadTimeout = kLimitMs;
    const Clock::time_point start = Clock::now();
    try {
      call();
      ADD_FAILURE() << "the call succeeded";
    } catch (const EConnectTimeout& error) {
      EXPECT_STREQ(error.what(), "Connect timed out. (name resolution of 127.1)");
    } catch (const std::exception& error) {
      ADD_FAILURE() << "failed with " << test::ClassOf(error) << " \"" << error.what() << "\"";
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              kLimitMs + kSlackMs);
    client_.CloseConnection();
  }
};

TEST_F(LookupLimitFaults, AStalledLookupEndsInTheConnectLimit) {
  StalledLookups stalled;
  ExpectConnectTimeout([&] { client_.GetAsText("http://127.1:9/x"); });
  stalled.Release();
  ExpectNextCallWorks("127.1");
}

TEST_F(LookupLimitFaults, Socks4sStalledLookupOfItsTargetEndsInTheConnectLimit) {
  StalledLookups stalled;
  {
    test::ScriptedServer socks;
    socks.OnConnection(0).StayOpen();
    UseSocks4(socks.Port());
    ExpectConnectTimeout([&] { client_.GetAsText("http://127.1:9/x"); });
    EXPECT_TRUE(socks.WaitClientClosed(0, kSlackMs));
  }
  stalled.Release();
  tls_.SocksInfo()->Version = svNoSocks;
  ExpectNextCallWorks("127.1");
}

// Without the wrapper, nothing stalls the lookup: the program starts itself again with it. The
// wrapper reads the name of its hosts file once, so it is named now, in a folder of the run's
// own; while no file is there, the wrapper leaves every lookup to the system.
void RunUnderNssWrapper(char** argv) {
  if (std::getenv(kWrappedMark) != nullptr) return;
  char folder[] = "/tmp/proxytest-nss-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  ::setenv(kWrappedMark, folder, 1);
  ::setenv("NSS_WRAPPER_HOSTS", (std::string(folder) + "/hosts").c_str(), 1);
  const char* preload = std::getenv("LD_PRELOAD");
  std::string wrapped = "libnss_wrapper.so";
  if (preload != nullptr && *preload != '\0') wrapped = std::string(preload) + ":" + wrapped;
  ::setenv("LD_PRELOAD", wrapped.c_str(), 1);
  // A sanitizer's run-time must come first among the libraries, unless told otherwise, and
  // refuses the wrapper's deep binding of the C library.
  ::setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = "verify_asan_link_order=0";
  if (asan != nullptr && *asan != '\0') options = std::string(asan) + ":" + options;
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  ::execv("/proc/self/exe", argv);
}

}  // namespace
}  // namespace proxytest

int main(int argc, char** argv) {
  proxytest::RunUnderNssWrapper(argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (const char* folder = std::getenv(proxytest::kWrappedMark)) {
    ::unlink((std::string(folder) + "/hosts").c_str());
    ::rmdir(folder);
  }
  return status;
}
