#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// nginx as a plain and, optionally, TLS origin on 127.0.0.1. Add locations, then Start; stopped
// by its process id on destruction. Unknown paths answer 404.
//
//   NginxServer nginx;
//   nginx.AddBody("/hello", "Hello");
//   nginx.AddRedirect("/old", 302, "/hello");
//   nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
//   nginx.Start();
//   ... GET http://127.0.0.1:nginx.Port()/hello, https://localhost:nginx.TlsPort()/hello ...
class NginxServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  NginxServer() = default;
  ~NginxServer() { Stop(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Exact path; any method (GET, POST, ...) gets status, the extra headers and the body (text
  // without NUL bytes; nginx's own "$" variables are not expanded).
  void AddBody(const std::string& path, const std::string& body, int status = 200,
               const Headers& headers = {}, const std::string& contentType = "text/plain");
  // Sets a cookie: "Set-Cookie: <setCookie>" with the body.
  void AddCookie(const std::string& path, const std::string& setCookie,
                 const std::string& body = "cookie set");
  // A redirect (301, 302, 303, 307, 308) to target with "Location: target".
  void AddRedirect(const std::string& path, int status, const std::string& target);
  // A static file of size bytes (a repeating pattern) at path; large sizes are written sparse-
  // free but quickly (for benchmarks: 256 MiB).
  void AddFile(const std::string& path, std::uint64_t size);
  // Raw nginx directives for a location of the exact path, e.g. R"(return 200 "$request_uri";)".
  void AddLocation(const std::string& path, const std::string& directives);
  // Adds a TLS listener (TlsPort) with this certificate and key; protocols and ciphers in
  // nginx's syntax (an empty cipher list keeps nginx's default; old protocols need
  // "DEFAULT:@SECLEVEL=0").
  void EnableTls(const std::string& certFile, const std::string& keyFile,
                 const std::string& protocols = "TLSv1.2 TLSv1.3", const std::string& ciphers = "");
  // Listens on [::1] as well, on the same ports.
  void ListenIpv6() { ipv6_ = true; }
  void Start();
  void Stop() { process_.Stop(); }
  // The server's process id while it runs (its helpers share it as their group id).
  pid_t Pid() const { return process_.Pid(); }

  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  // "http://127.0.0.1:<Port()><path>".
  std::string Url(const std::string& path) const;
  // "https://localhost:<TlsPort()><path>" (the name the test certificate is made for).
  std::string TlsUrl(const std::string& path) const;
  // "http://[::1]:<Port()><path>" and "https://[::1]:<TlsPort()><path>", after ListenIpv6.
  std::string Ipv6Url(const std::string& path) const;
  std::string Ipv6TlsUrl(const std::string& path) const;
  // nginx's error output, for failure messages.
  std::string ErrorLog() const;
  // Written by nginx once every listen is open.
  std::string PidFile() const;

 private:
  std::string Config(int port, int tlsPort) const;

  TempDir dir_{"proxytest-nginx"};
  ChildProcess process_;
  int port_ = 0;
  int tlsPort_ = 0;
  bool ipv6_ = false;
  std::string locations_;
  std::string certFile_, keyFile_, tlsProtocols_, tlsCiphers_;
};

}  // namespace proxytest::test
