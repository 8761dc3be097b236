#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// microsocks as a SOCKS 5 proxy on 127.0.0.1, with an optional user name and password.
// Configure, then Start; stopped by its process id on destruction.
class MicrosocksServer {
 public:
  MicrosocksServer() = default;
  ~MicrosocksServer() { Stop(); }
  MicrosocksServer(const MicrosocksServer&) = delete;
  MicrosocksServer& operator=(const MicrosocksServer&) = delete;

  // Requires user name and password authentication (method 2) with this pair.
  void RequireAuth(const std::string& user, const std::string& password);
  void Start();
  void Stop() { process_.Stop(); }
  // The server's process id while it runs (its helpers share it as their group id).
  pid_t Pid() const { return process_.Pid(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-socks"};
  ChildProcess process_;
  int port_ = 0;
  std::string user_, password_;
};

}  // namespace proxytest::test
