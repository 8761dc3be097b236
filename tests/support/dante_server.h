#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// dante (danted) as a SOCKS 4 and 5 server on 127.0.0.1 without authentication, loopback
// clients and destinations allowed. Start; stopped by its process id on destruction.
class DanteServer {
 public:
  DanteServer() = default;
  ~DanteServer() { Stop(); }
  DanteServer(const DanteServer&) = delete;
  DanteServer& operator=(const DanteServer&) = delete;

  void Start();
  void Stop() { process_.Stop(); }
  pid_t Pid() const { return process_.Pid(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-dante"};
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace proxytest::test
