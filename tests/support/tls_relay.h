#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// A TLS face for a plain loopback server: each TLS connection accepted on 127.0.0.1:Port() gets
// its own TCP connection to the upstream port, for as long as both stay open, so a server that
// authenticates its connections (NTLM) keeps them. Python's ssl module serves it; stopped by its
// process id on destruction.
//
//   TlsRelay relay(ca.ServerCert(), ca.ServerKey(), origin.Port());
//   ... https://localhost:relay.Port()/ reaches the origin ...
class TlsRelay {
 public:
  TlsRelay(const std::string& certFile, const std::string& keyFile, int upstreamPort);
  ~TlsRelay() { process_.Stop(); }
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-tls-relay"};
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace proxytest::test
