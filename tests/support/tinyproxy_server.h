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

  void Start();
  void Stop() { process_.Stop(); }
  pid_t Pid() const { return process_.Pid(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-tinyproxy"};
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace proxytest::test
