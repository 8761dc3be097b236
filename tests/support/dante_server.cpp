#include "tests/support/dante_server.h"

#include "tests/support/host_system.h"

namespace proxytest::test {
namespace {

const std::string kDanted = "/usr/sbin/danted";

}  // namespace

void DanteServer::Start() {
  RequireProgram(kDanted);
  const std::string log = dir_.File("danted.log");
  port_ = StartOnFreePort(
      process_, "danted", [&] { return ReadFile(log); },
      [&](int port) {
        std::string config = "logoutput: " + log + "\n" +
                             "internal: 127.0.0.1 port = " + std::to_string(port) +
                             "\n"
                             "external: 127.0.0.1\n"
                             "clientmethod: none\n"
                             "socksmethod: none\n";
        // Settings come before the rules.
        if (ServersRunAsRoot()) config += "user.privileged: root\nuser.unprivileged: nobody\n";
        config +=
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n";
        // -N 1: one process serves; -d 0: no debug output.
        process_.Start({kDanted, "-f", dir_.Write("danted.conf", config), "-N", "1"}, log);
      });
}

}  // namespace proxytest::test
