/*
 * Runs microsocks as a child process. RequireAuth only stores the credentials and Start turns them
 * into command-line arguments, so it must be called first; the output file gives StartOnFreePort
 * the server's messages.
 */
#include "tests/support/microsocks_server.h"

namespace proxytest::test {
namespace {

const std::string kMicrosocks = "/usr/bin/microsocks";

}  // namespace

void MicrosocksServer::RequireAuth(const std::string& user, const std::string& password) {
  user_ = user;
  password_ = password;
}

void MicrosocksServer::Start() {
  RequireProgram(kMicrosocks);
  std::string output = dir_.File("microsocks.out");
  port_ = StartOnFreePort(
      process_, "microsocks", [&] { return ReadFile(output); },
      [&](int port) {
        std::vector<std::string> argv = {kMicrosocks, "-i", "127.0.0.1", "-p",
                                         std::to_string(port)};
        // An empty user name leaves authentication off, and the password is then ignored.
        if (!user_.empty()) argv.insert(argv.end(), {"-u", user_, "-P", password_});
        process_.Start(argv, output);
      });
}

}  // namespace proxytest::test
