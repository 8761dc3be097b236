#include "tests/support/tinyproxy_server.h"

#include "tests/support/host_system.h"

namespace proxytest::test {
namespace {

const std::string kTinyproxy = "/usr/bin/tinyproxy";

}  // namespace

void TinyproxyServer::Start() {
  RequireProgram(kTinyproxy);
  const std::string output = dir_.File("tinyproxy.out");
  port_ = StartOnFreePort(
      process_, "tinyproxy", [&] { return ReadFile(output); },
      [&](int port) {
        // No ConnectPort line: CONNECT goes to any port. Logs go to the output file.
        std::string config = "Port " + std::to_string(port) +
                             "\n"
                             "Listen 127.0.0.1\n"
                             "Timeout 30\n"
                             "MaxClients 64\n"
                             "Allow 127.0.0.0/8\n"
                             "LogLevel Warning\n"
                             "DisableViaHeader No\n" +
                             basic_auth_;
        // tinyproxy drops root for this user.
        if (ServersRunAsRoot()) config += "User nobody\nGroup nogroup\n";
        process_.Start({kTinyproxy, "-d", "-c", dir_.Write("tinyproxy.conf", config)}, output);
      });
}

}  // namespace proxytest::test
