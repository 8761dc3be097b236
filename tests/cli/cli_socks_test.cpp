// SOCKS ways end to end: https through real dante and microsocks, given with --socks5 or found
// by discovery (environment, PAC), and the environment's SOCKS schemes byte for byte against
// what curl sends to the same recording SOCKS server (dante refuses SOCKS 4A, so 4A is checked
// there only).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "tests/support/child_process.h"
#include "tests/support/dante_server.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/raw_socket.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kBody = "through SOCKS";

struct Servers {
  test::TestCa ca;
  test::NginxServer nginx;
  test::DanteServer dante;
  test::MicrosocksServer microsocks;
  test::TempDir dir{"proxytest-cli-socks"};
  std::string settings;
  std::string empty;

  Servers() {
    nginx.AddBody("/hello", kBody);
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    dante.Start();
    // The password holds the "@" that a proxy URL writes as "%40".
    microsocks.RequireAuth("u", "p@1");
    microsocks.Start();
    settings = dir.Write("settings.ini", std::string("[proxytest]\nAccessToken=") + kToken +
                                             "\nDefaultProxyPassword=qzx\nReadTimeout=5000\n");
    empty = dir.File("empty");
  }
};

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

class CliSocks : public test::TSharedServersTest<Servers> {
 protected:
  static CliRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--settings", S().settings});
    std::istringstream in;
    std::ostringstream out, err;
    CliRun run;
    run.status = RunCli(args, in, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  static std::string At(int port) { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(CliSocks, HttpsRunsItsTlsSessionOverTheSocksConnection) {
  struct Row {
    std::string name;
    std::vector<std::string> args;  // after --url and --ca-file
    std::string https_proxy;        // the environment's, for --proxy auto
    std::string pac;                // a PAC answer, for --proxy auto
  };
  const std::string dante = At(S().dante.Port());
  const std::string microsocks = At(S().microsocks.Port());
  const std::vector<Row> rows = {
      {"--socks5 dante", {"--proxy", "", "--socks5", dante}, "", ""},
      {"--socks5 microsocks with a password",
       {"--proxy", "", "--socks5", microsocks, "--socks-user", "u"},
       "",
       ""},
      {"environment socks5h, credentials percent-decoded",
       {"--proxy", "auto"},
       "socks5h://u:p%401@" + microsocks,
       ""},
      {"environment socks5 (resolved here)", {"--proxy", "auto"}, "socks5://" + dante, ""},
      {"environment socks4", {"--proxy", "auto"}, "socks4://" + dante, ""},
      {"PAC SOCKS5", {"--proxy", "auto"}, "", "SOCKS5 " + dante},
      {"PAC SOCKS", {"--proxy", "auto"}, "", "SOCKS " + dante},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScopedEnvironment environment;
    environment.ClearProxySettings(S().empty);
    environment.Set(kSocksPasswordVariable, "p@1");
    if (!row.https_proxy.empty()) environment.Set("https_proxy", row.https_proxy);
    std::vector<std::string> args = {"--url", S().nginx.TlsUrl("/hello"), "--ca-file",
                                     S().ca.CaCert()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    if (!row.pac.empty()) {
      args.insert(args.end(), {"--pac", S().dir.Write("socks.pac",
                                                      "function FindProxyForURL(u, h) { return \"" +
                                                          row.pac + "\"; }")});
    }
    CliRun run = Cli(args);
    EXPECT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_EQ(run.out, kBody);
  }
}

// What a SOCKS client asked for: version 5's user name and password exchange and CONNECT
// request, or version 4's whole request. The server refuses the CONNECT, so a client stops
// there.
struct SocksRequest {
  std::string login;
  std::string connect;
};

bool ReadExactly(int fd, std::string& into, size_t count) {
  while (count > 0) {
    char buffer[512];
    const long got = test::ReceiveSome(fd, buffer, std::min(count, sizeof buffer));
    if (got <= 0) return false;
    into.append(buffer, static_cast<size_t>(got));
    count -= static_cast<size_t>(got);
  }
  return true;
}

void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(test::SendSome(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
}

// Reads up to and including the next 0 byte.
bool ReadNulTerminated(int fd, std::string& into) {
  do {
    if (!ReadExactly(fd, into, 1)) return false;
  } while (into.back() != '\0');
  return true;
}

// Plays the server side of RFC 1928/1929 and SOCKS 4/4A up to the CONNECT request, choosing
// user name and password when offered.
void RecordSocksRequest(int fd, SocksRequest& request) {
  std::string head;
  ASSERT_TRUE(ReadExactly(fd, head, 1));
  if (head[0] == 4) {
    request.connect = head;
    ASSERT_TRUE(ReadExactly(fd, request.connect, 7));
    ASSERT_TRUE(ReadNulTerminated(fd, request.connect));
    // 4A: an address 0.0.0.x is followed by the name.
    if (request.connect.substr(4, 3) == std::string(3, '\0')) {
      ASSERT_TRUE(ReadNulTerminated(fd, request.connect));
    }
    SendAll(fd, std::string("\x00\x5B", 2) + std::string(6, '\0'));
    return;
  }
  ASSERT_EQ(head[0], 5);
  ASSERT_TRUE(ReadExactly(fd, head, 1));
  std::string methods;
  ASSERT_TRUE(ReadExactly(fd, methods, static_cast<uint8_t>(head[1])));
  const bool login = methods.find('\x02') != std::string::npos;
  SendAll(fd, login ? std::string("\x05\x02") : std::string("\x05\x00", 2));
  if (login) {
    ASSERT_TRUE(ReadExactly(fd, request.login, 2));
    ASSERT_TRUE(ReadExactly(fd, request.login, static_cast<uint8_t>(request.login[1]) + 1));
    ASSERT_TRUE(ReadExactly(fd, request.login, static_cast<uint8_t>(request.login.back())));
    SendAll(fd, std::string("\x01\x00", 2));
  }
  ASSERT_TRUE(ReadExactly(fd, request.connect, 4));
  switch (request.connect[3]) {
    case 1:
      ASSERT_TRUE(ReadExactly(fd, request.connect, 4 + 2));
      break;
    case 3:
      ASSERT_TRUE(ReadExactly(fd, request.connect, 1));
      ASSERT_TRUE(
          ReadExactly(fd, request.connect, static_cast<uint8_t>(request.connect.back()) + 2));
      break;
    case 4:
      ASSERT_TRUE(ReadExactly(fd, request.connect, 16 + 2));
      break;
    default:
      FAIL() << "address type " << static_cast<int>(request.connect[3]);
  }
  // Connection refused.
  SendAll(fd, std::string("\x05\x05\x00\x01", 4) + std::string(6, '\0'));
}

SocksRequest Recorded(const std::function<void(int port)>& client) {
  test::ScriptedServer server;
  SocksRequest request;
  server.OnConnection(0).HandOff([&](int fd) { RecordSocksRequest(fd, request); }).Close();
  client(server.Port());
  EXPECT_TRUE(server.WaitFinished(0));
  return request;
}

std::string Hex(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    static const char* digits = "0123456789abcdef";
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

TEST_F(CliSocks, EnvironmentSchemesSendWhatCurlSends) {
  test::RequireProgram(kCurl);
  struct Row {
    std::string scheme;
    std::string connect;  // the CONNECT request both send, in hex
  };
  // Target localhost:8 as user "u", password "p@1".
  const std::vector<Row> rows = {
      // Version 4 resolves here; 4A sends 0.0.0.1 and the name.
      {"socks4", "040100087f0000017500"},
      {"socks4a", "040100080000000175006c6f63616c686f737400"},
      // socks5 sends the address (type 1), socks5h the name (type 3).
      {"socks5", "050100017f0000010008"},
      {"socks5h", "05010003096c6f63616c686f73740008"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scheme);
    auto proxy = [&](int port) {
      return row.scheme + "://u:p%401@127.0.0.1:" + std::to_string(port);
    };
    const SocksRequest curl = Recorded([&](int port) {
      test::RunCommand({"/usr/bin/env", "http_proxy=" + proxy(port), kCurl, "-s", "-m", "5",
                        "http://localhost:8/"});
    });
    const SocksRequest ours = Recorded([&](int port) {
      test::ScopedEnvironment environment;
      environment.ClearProxySettings(S().empty);
      environment.Set("http_proxy", proxy(port));
      CliRun run = Cli({"--proxy", "auto", "--url", "http://localhost:8/"});
      EXPECT_NE(run.status, kExitSuccess) << run.err;
    });
    EXPECT_EQ(Hex(curl.connect), row.connect);
    EXPECT_EQ(Hex(ours.connect), row.connect);
    // Version 5's login is the percent-decoded pair: 1, 1, "u", 3, "p@1".
    const std::string login = row.scheme.starts_with("socks5") ? "01017503704031" : "";
    EXPECT_EQ(Hex(curl.login), login);
    EXPECT_EQ(Hex(ours.login), login);
  }
}

}  // namespace
}  // namespace proxytest
