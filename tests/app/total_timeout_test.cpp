// The limit of a whole test (TotalTimeout, --max-time): peers that keep every single wait short
// by sending a byte now and then, redirects that each take a while, and a long list of proxies
// that never answer a connect. Each call ends within the limit plus a little slack and names the
// step it was in and the limit; a slow exchange within the limit is no failure.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure_class.h"
#include "cli/cli_runner.h"
#include "http/http_client.h"
#include "platform/connection_errors.h"
#include "tests/faults/tls_origin.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr int kLimitMs = 1000;
// Beyond the limit: the scheduler of a loaded machine, the close of the connection.
constexpr int kSlackMs = 1500;
// Each byte of a dribbling peer comes well within every single wait's own limit.
constexpr int kDripMs = 40;
// Far more bytes than the limit lets through at kDripMs each.
const std::string kLongLine = "X-Slow: " + std::string(400, 'a') + "\r\n";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Peer(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

std::string Reached(const std::string& step) {
  return "Total time-out of " + std::to_string(kLimitMs) + " ms reached (" + step;
}

// A port on every 127.x.y.z whose connects never complete: it listens with a backlog of none,
// and one connection nobody accepts fills it, so the kernel drops every further SYN (as a
// proxy behind a firewall that drops packets looks to its clients).
class StallingPort {
 public:
  StallingPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw test::FixtureError("cannot listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      throw test::FixtureError("cannot fill the backlog of a loopback port");
    }
  }
  ~StallingPort() {
    ::close(filler_);
    ::close(listener_);
  }
  StallingPort(const StallingPort&) = delete;
  StallingPort& operator=(const StallingPort&) = delete;
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// --- the client ---------------------------------------------------------------------------

struct ClientRow {
  const char* name;
  // Scripts the server and returns the URL to get.
  std::function<std::string(test::ScriptedServer&)> arrange;
  std::string failure;  // the start of the message; empty: the call succeeds
};

std::string Redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(TotalTimeout, ClientCallEndsWithinItsLimitAcrossWaitsAndRedirects) {
  const std::vector<ClientRow> rows = {
      {"redirects that each take a while",
       [](test::ScriptedServer& server) {
         test::Script& script = server.OnConnection(0);
         for (int i = 1; i <= 8; ++i) {
           script.ExpectUntil("\r\n\r\n").Pause(300).Send(Redirect("/r" + std::to_string(i)));
         }
         script.StayOpen();
         return "http://" + Peer(server.Port()) + "/r0";
       },
       "Total time-out of 1000 ms reached (reply from 127.0.0.1:"},
      {"redirects, each on a connection of its own",
       [](test::ScriptedServer& server) {
         for (std::size_t i = 0; i < 8; ++i) {
           server.OnConnection(i)
               .ExpectUntil("\r\n\r\n")
               .Pause(300)
               .Send("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i + 1) +
                     "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
               .Close();
         }
         return "http://" + Peer(server.Port()) + "/r0";
       },
       "Total time-out of 1000 ms reached ("},
      {"authentication rounds that each take a while",
       [](test::ScriptedServer& server) {
         // The client asks without credentials, then once with them: two rounds.
         test::Script& script = server.OnConnection(0);
         for (int i = 0; i < 6; ++i) {
           script.ExpectUntil("\r\n\r\n")
               .Pause(600)
               .Send(
                   "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                   "Content-Length: 0\r\n\r\n");
         }
         script.StayOpen();
         return "http://user:secret@" + Peer(server.Port()) + "/";
       },
       "Total time-out of 1000 ms reached (reply from 127.0.0.1:"},
      {"a body dribbled within the limit",
       [](test::ScriptedServer& server) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
             .SendDrip("hello", kDripMs)
             .StayOpen();
         return "http://" + Peer(server.Port()) + "/";
       },
       ""},
  };
  for (const ClientRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScriptedServer server;
    THTTP client;
    client.ReadTimeout = 5000;
    client.TotalTimeout = kLimitMs;
    client.HandleRedirects = true;
    const std::string url = row.arrange(server);
    const Clock::time_point start = Clock::now();
    try {
      const std::string body = client.GetAsText(url);
      EXPECT_TRUE(row.failure.empty()) << "the call succeeded";
      EXPECT_EQ(body, "hello");
    } catch (const ETotalTimeout& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(row.failure)) << error.what();
      EXPECT_FALSE(row.failure.empty()) << error.what();
      EXPECT_EQ(error.LimitMs, kLimitMs);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "failed with \"" << error.what() << "\"";
    }
    EXPECT_LT(MsSince(start), kLimitMs + kSlackMs);
    client.CloseConnection();
    // The next call has the whole limit again.
    test::ScriptedServer next;
    next.OnConnection(0)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        .Close();
    EXPECT_EQ(client.GetAsText("http://" + Peer(next.Port()) + "/next"), "ok");
    client.CloseConnection();
  }
}

// --- the command line ---------------------------------------------------------------------

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class TotalTimeoutCli : public ::testing::Test {
 protected:
  CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", settings_});
    std::istringstream in;
    std::ostringstream out, err;
    CliRun run;
    run.status = RunCli(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  test::TempDir dir_{"proxytest-total-timeout"};
  // Every single wait may take 5 s: only the whole test's limit can end a dribbling peer.
  std::string settings_ =
      dir_.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                     "\nDefaultProxyPassword=qzx\n"
                                     "ReadTimeout=5000\n");
  test::TlsOrigin tls_proxy_;
};

struct CliRow {
  const char* name;
  // Scripts the server; returns the arguments after --max-time.
  std::function<std::vector<std::string>(test::ScriptedServer&)> arrange;
  // The error line's text after "Error: ", up to the port of the step's peer.
  std::function<std::string(const test::ScriptedServer&)> failure;
  TFailureClass failure_class;
};

std::vector<std::string> ViaProxy(const test::ScriptedServer& server, const std::string& url) {
  return {"--proxy", "127.0.0.1", "--port", std::to_string(server.Port()), "--url", url};
}

TEST_F(TotalTimeoutCli, MaxTimeEndsEveryDribbleAndNamesTheStep) {
  const std::vector<CliRow> rows = {
      {"status line dribbled",
       [](test::ScriptedServer& server) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .SendDrip("HTTP/1.1 200 " + kLongLine, kDripMs);
         return ViaProxy(server, "http://origin.test/x");
       },
       [](const test::ScriptedServer& s) { return Reached("reply from " + Peer(s.Port())); },
       fcTimeout},
      {"header line dribbled for ever",
       [](test::ScriptedServer& server) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\n")
             .SendDrip(kLongLine, kDripMs);
         return ViaProxy(server, "http://origin.test/x");
       },
       [](const test::ScriptedServer& s) { return Reached("reply body from " + Peer(s.Port())); },
       fcTimeout},
      {"body dribbled",
       [](test::ScriptedServer& server) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n")
             .SendDrip(std::string(400, 'b'), kDripMs);
         return ViaProxy(server, "http://origin.test/x");
       },
       [](const test::ScriptedServer& s) { return Reached("reply body from " + Peer(s.Port())); },
       fcTimeout},
      {"CONNECT answer dribbled",
       [](test::ScriptedServer& server) {
         server.OnConnection(0)
             .ExpectUntil("\r\n\r\n")
             .SendDrip("HTTP/1.1 200 Connection established\r\n" + kLongLine, kDripMs);
         return ViaProxy(server, "https://origin.test/x");
       },
       [](const test::ScriptedServer& s) {
         return Reached("CONNECT origin.test:443 via " + Peer(s.Port()));
       },
       fcTimeout},
      {"reply head dripped through an https proxy",
       [this](test::ScriptedServer& server) {
         test::TlsOrigin::Session session =
             test::TlsOrigin::Answer("HTTP/1.1 200 OK\r\n" + kLongLine);
         session.dripMs = kDripMs;
         server.OnConnection(0).HandOff(tls_proxy_.Serve(session));
         return std::vector<std::string>{
             "--proxy",         "https://127.0.0.1:" + std::to_string(server.Port()),
             "--proxy-ca-file", test::FaultCa().CaCert(),
             "--url",           "http://origin.test/x"};
       },
       [](const test::ScriptedServer& s) { return Reached("reply body from " + Peer(s.Port())); },
       fcTimeout},
  };
  for (const CliRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScriptedServer server;
    std::vector<std::string> args = {"--max-time", std::to_string(kLimitMs)};
    for (std::string& arg : row.arrange(server))
      args.push_back(std::move(arg));
    const Clock::time_point start = Clock::now();
    const CliRun run = Cli(args);
    EXPECT_LT(MsSince(start), kLimitMs + kSlackMs);
    EXPECT_EQ(run.status, ExitStatusOf(row.failure_class)) << run.err;
    EXPECT_NE(run.err.find("Error: " + row.failure(server) + ")"), std::string::npos) << run.err;
  }
}

// A PAC answer of a thousand proxies that never complete a connect: at the connect limit alone
// the tries would take a thousand times that; the test's limit ends them all, in the try it
// was in.
TEST_F(TotalTimeoutCli, FailoverThroughManyDeadProxiesEndsWithTheLimit) {
  const StallingPort dead;
  std::string list;
  for (int i = 0; i < 1000; ++i) {
    list += "PROXY 127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250) + ":" +
            std::to_string(dead.Port()) + "; ";
  }
  const std::string pac =
      dir_.Write("dead.pac", "function FindProxyForURL(url, host) { return \"" + list + "\"; }");
  const Clock::time_point start = Clock::now();
  const CliRun run = Cli({"--max-time", std::to_string(kLimitMs), "--connect-timeout", "300",
                          "--proxy", "auto", "--pac", pac, "--url", "http://origin.test/x"});
  EXPECT_LT(MsSince(start), kLimitMs + kSlackMs);
  EXPECT_EQ(run.status, ExitStatusOf(fcProxyUnreachable)) << run.err;
  EXPECT_NE(run.err.find("failed: Connect timed out."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Error: " + Reached("TCP connect to 127.0.")), std::string::npos)
      << run.err;
}

// The diagnosis and the batch end within the limit as well, in the check it ran out in; the
// verdict names the step and the limit.
TEST_F(TotalTimeoutCli, DiagnosisAndBatchEndWithinTheLimit) {
  struct DiagnosisRow {
    const char* name;
    std::function<void(test::ScriptedServer&)> arrange;
    bool batch;
    std::function<std::string(const test::ScriptedServer&)> verdict;
  };
  const auto dribbling_probe = [](test::ScriptedServer& server) {
    // The connect check's connection, then the probe's: its head comes a byte at a time.
    server.OnConnection(1)
        .ExpectUntil("\r\n\r\n")
        .Send("HTTP/1.1 200 OK\r\n")
        .SendDrip(kLongLine, kDripMs);
  };
  const std::vector<DiagnosisRow> rows = {
      {"the probe's head dribbled", dribbling_probe, false,
       [](const test::ScriptedServer& s) {
         return "verdict: not reachable: The proxy speaks HTTP: the proxy at " + Peer(s.Port()) +
                " did not finish its answer within the limit of 1000 ms of the whole test: " +
                Reached("reply from " + Peer(s.Port())) + ")";
       }},
      {"the service's reply dribbled through the proxy",
       [](test::ScriptedServer& server) {
         server.OnConnection(1)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
             .Close();
         server.OnConnection(2)
             .ExpectUntil("\r\n\r\n")
             .Send("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n")
             .SendDrip(std::string(400, 'b'), kDripMs);
       },
       false,
       [](const test::ScriptedServer& s) {
         return "verdict: not reachable: The service's reply: the service answered 200 OK, but "
                "its body did not come whole within the limit of 1000 ms of the whole test: " +
                Reached("reply body from " + Peer(s.Port())) + ")";
       }},
      {"a batch pair whose probe dribbles", dribbling_probe, true,
       [](const test::ScriptedServer&) { return std::string("not reachable"); }},
  };
  for (const DiagnosisRow& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScriptedServer server;
    row.arrange(server);
    std::vector<std::string> args = {"--max-time", std::to_string(kLimitMs)};
    if (row.batch) {
      args.insert(args.end(), {"--batch", dir_.Write("pairs.txt", Peer(server.Port()) +
                                                                      " http://origin.test/x\n")});
    } else {
      args.insert(args.end(), {"--diagnose", "--proxy", "127.0.0.1", "--port",
                               std::to_string(server.Port()), "--url", "http://origin.test/x"});
    }
    const Clock::time_point start = Clock::now();
    const CliRun run = Cli(args);
    EXPECT_LT(MsSince(start), kLimitMs + kSlackMs);
    EXPECT_EQ(run.status, ExitStatusOf(fcTimeout)) << run.out << run.err;
    EXPECT_NE(run.out.find(row.verdict(server)), std::string::npos) << run.out;
  }
}

// --connect-timeout stands in for the settings' ConnectTimeout.
TEST_F(TotalTimeoutCli, ConnectTimeoutOptionBoundsTheConnect) {
  const StallingPort dead;
  const Clock::time_point start = Clock::now();
  const CliRun run = Cli({"--connect-timeout", "300", "--proxy", "127.0.0.1", "--port",
                          std::to_string(dead.Port()), "--url", "http://origin.test/x"});
  EXPECT_LT(MsSince(start), 300 + kSlackMs);
  EXPECT_EQ(run.status, ExitStatusOf(fcProxyUnreachable)) << run.err;
  EXPECT_NE(run.err.find("Error: Connect timed out."), std::string::npos) << run.err;
}

}  // namespace
}  // namespace proxytest
