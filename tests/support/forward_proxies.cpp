#include "tests/support/forward_proxies.h"

#include "tests/support/host_system.h"

namespace proxytest::test {
namespace {

const std::string kApache = "/usr/sbin/apache2";
const std::string kApacheModules = "/usr/lib/apache2/modules/";
const std::string kPrivoxy = "/usr/sbin/privoxy";
// Privoxy's own error pages ("503 Connect failed") come from its packaged templates.
const std::string kPrivoxyTemplates = "/etc/privoxy/templates";
const std::string kHaproxy = "/usr/sbin/haproxy";
const std::string kMitmdump = "/usr/bin/mitmdump";

}  // namespace

void ApacheProxyServer::Start() {
  RequireProgram(kApache);
  const std::string log = dir_.File("error.log");
  port_ = StartOnFreePort(
      process_, "apache2", [&] { return ReadFile(log) + ReadFile(dir_.File("apache.out")); },
      [&](int port) {
        std::string config = "ServerRoot " + dir_.Path() + "\nPidFile " + dir_.File("httpd.pid") +
                             "\nDefaultRuntimeDir " + dir_.Path() + "\nErrorLog " + log +
                             "\nServerName localhost\nListen 127.0.0.1:" + std::to_string(port) +
                             "\n";
        for (const char* module :
             {"mpm_event", "authz_core", "authz_host", "proxy", "proxy_http", "proxy_connect"}) {
          config += std::string("LoadModule ") + module + "_module " + kApacheModules + "mod_" +
                    module + ".so\n";
        }
        if (ServersRunAsRoot()) config += "User nobody\nGroup nogroup\n";
        config +=
            "ProxyRequests On\nAllowCONNECT 1-65535\nProxyTimeout 5\n"
            "<Proxy \"*\">\n  Require ip 127.0.0.0/8\n</Proxy>\n";
        process_.Start({kApache, "-DFOREGROUND", "-f", dir_.Write("httpd.conf", config)},
                       dir_.File("apache.out"));
      });
}

void PrivoxyServer::Start() {
  RequireProgram(kPrivoxy);
  const std::string output = dir_.File("privoxy.out");
  port_ = StartOnFreePort(
      process_, "privoxy", [&] { return ReadFile(output); },
      [&](int port) {
        const std::string config = "listen-address 127.0.0.1:" + std::to_string(port) +
                                   "\nconfdir " + dir_.Path() + "\ntempldir " + kPrivoxyTemplates +
                                   "\nlogdir " + dir_.Path() + "\nlogfile privoxy.log\n";
        process_.Start({kPrivoxy, "--no-daemon", dir_.Write("config", config)}, output);
      });
}

void HaproxyServer::Start() {
  RequireProgram(kHaproxy);
  const std::string output = dir_.File("haproxy.out");
  port_ = StartOnFreePort(
      process_, "haproxy", [&] { return ReadFile(output); },
      [&](int port) {
        const std::string config =
            "global\n  maxconn 64\n"
            "defaults\n  mode http\n  retries 0\n  timeout connect 2s\n  timeout client 10s\n"
            "  timeout server 10s\n"
            "frontend proxies\n  bind 127.0.0.1:" +
            std::to_string(port) +
            "\n  default_backend proxy\n"
            "backend proxy\n  server first 127.0.0.1:" +
            std::to_string(backend_port_) + "\n";
        process_.Start({kHaproxy, "-db", "-f", dir_.Write("haproxy.cfg", config)}, output);
      });
}

void MitmproxyServer::Start() {
  RequireProgram(kMitmdump);
  const std::string output = dir_.File("mitmdump.out");
  port_ = StartOnFreePort(
      process_, "mitmdump", [&] { return ReadFile(output); },
      [&](int port) {
        process_.Start({kMitmdump, "--listen-host", "127.0.0.1", "-p", std::to_string(port),
                        "--set", "confdir=" + dir_.Path(), "-q"},
                       output);
      });
}

}  // namespace proxytest::test
