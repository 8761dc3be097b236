#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

// Forward proxies beside squid and tinyproxy, each on 127.0.0.1 with a free port, loopback
// clients allowed, its configuration in a temporary folder; stopped by its process id on
// destruction. They answer with pages of their own, as the diagnosis must read them.
namespace proxytest::test {

// Apache httpd's mod_proxy as a forward proxy (ProxyRequests On, CONNECT to any port).
class ApacheProxyServer {
 public:
  ApacheProxyServer() = default;
  ~ApacheProxyServer() { Stop(); }
  ApacheProxyServer(const ApacheProxyServer&) = delete;
  ApacheProxyServer& operator=(const ApacheProxyServer&) = delete;

  void Start();
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-apache"};
  ChildProcess process_;
  int port_ = 0;
};

// Privoxy with no actions: a plain forwarding proxy with its own error templates.
class PrivoxyServer {
 public:
  PrivoxyServer() = default;
  ~PrivoxyServer() { Stop(); }
  PrivoxyServer(const PrivoxyServer&) = delete;
  PrivoxyServer& operator=(const PrivoxyServer&) = delete;

  void Start();
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-privoxy"};
  ChildProcess process_;
  int port_ = 0;
};

// HAProxy in HTTP mode in front of one proxy at 127.0.0.1:backend_port (squid, or a port where
// nothing listens).
class HaproxyServer {
 public:
  explicit HaproxyServer(int backend_port) : backend_port_(backend_port) {}
  ~HaproxyServer() { Stop(); }
  HaproxyServer(const HaproxyServer&) = delete;
  HaproxyServer& operator=(const HaproxyServer&) = delete;

  void Start();
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-haproxy"};
  ChildProcess process_;
  int backend_port_;
  int port_ = 0;
};

// mitmproxy's mitmdump as a regular (TLS-inspecting) proxy; its CA in the temporary folder.
class MitmproxyServer {
 public:
  MitmproxyServer() = default;
  ~MitmproxyServer() { Stop(); }
  MitmproxyServer(const MitmproxyServer&) = delete;
  MitmproxyServer& operator=(const MitmproxyServer&) = delete;

  void Start();
  void Stop() { process_.Stop(); }
  int Port() const { return port_; }

 private:
  TempDir dir_{"proxytest-mitmproxy"};
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace proxytest::test
