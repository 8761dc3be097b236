#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// tinyproxy as an HTTP proxy on 127.0.0.1, in the foreground, loopback clients allowed and
// CONNECT to any port. Start; stopped by its process id on destruction.
class TinyproxyServer {
 public:
  TinyproxyServer() = default;
  ~TinyproxyServer() { Stop(); }
  TinyproxyServer(const TinyproxyServer&) = delete;
  TinyproxyServer& operator=(const TinyproxyServer&) = delete;

  // Asks for Basic with this user and password (BasicAuth); tinyproxy answers a wrong password
  // with 401 and WWW-Authenticate, not 407.
  void RequireBasicAuth(const std::string& user, const std::string& password) {
    basic_auth_ = "BasicAuth " + user + " " + password + "\n";
  }
  void Start();
  void Stop() { process_.Stop(); }
  pid_t Pid() const { return process_.Pid(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-tinyproxy"};
  ChildProcess process_;
  int port_ = 0;
  std::string basic_auth_;
};

}  // namespace proxytest::test
