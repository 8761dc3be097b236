#include "tests/support/squid_server.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace proxytest::test {
namespace {

const std::string kSquid = "/usr/sbin/squid";
const std::string kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";
const std::string kOpenssl = "/usr/bin/openssl";
// squid refuses to run as root; the Debian package's own user serves.
const std::string kUnprivilegedUser = "proxy";
// squid spends about two seconds in its shutdown steps whatever shutdown_lifetime says. It keeps
// no state here (no cache, logs in a folder about to go), so after a short grace it is killed.
constexpr int kSquidStopGraceMs = 100;

}  // namespace

SquidServer::SquidServer() {
  if (geteuid() == 0) dir_.GiveTo(kUnprivilegedUser);
}

SquidServer::~SquidServer() {
  Stop();
}

void SquidServer::Stop() {
  process_.Stop(kSquidStopGraceMs);
  // Killed, squid leaves its shared memory segments behind.
  std::error_code ignored;  // gone already when squid had time to remove them
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    if (entry.path().filename().string().starts_with(ServiceName() + "-")) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

// squid names its shared memory after the service; each instance gets its own name (the
// folder's random suffix, letters and digits) so that parallel tests never share a segment.
std::string SquidServer::ServiceName() const {
  const std::string& dir = dir_.Path();
  return "proxytest" + dir.substr(dir.rfind('-') + 1);
}

void SquidServer::RequireBasicAuth(const std::string& user, const std::string& password) {
  RequireProgram(kNcsaAuth);
  // The file holds only a salted hash; the password goes to openssl on its standard input.
  std::string hash = RunChecked({kOpenssl, "passwd", "-apr1", "-stdin"}, password + "\n");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  dir_.Write("passwd", user + ":" + hash + "\n");
  auth_ = true;
}

std::string SquidServer::Config(int port) const {
  const std::string& dir = dir_.Path();
  std::string config;
  auto line = [&](const std::string& text) { config += text + "\n"; };
  line("http_port 127.0.0.1:" + std::to_string(port));
  line("visible_hostname proxytest-squid");
  line("pid_filename " + dir + "/squid.pid");
  line("cache_log " + dir + "/cache.log");
  line("access_log stdio:" + dir + "/access.log");
  line("cache_store_log none");
  line("logfile_rotate 0");
  line("coredump_dir " + dir);
  line("netdb_filename none");
  line("cache deny all");
  line("cache_mem 8 MB");
  line("memory_pools off");
  line("max_filedescriptors 1024");
  line("shutdown_lifetime 0 seconds");
  line("pinger_enable off");
  line("icp_port 0");
  line("htcp_port 0");
  // Names come from /etc/hosts; no query ever leaves the machine.
  line("dns_nameservers 127.0.0.1");
  line("acl loopback_clients src 127.0.0.0/8");
  if (geteuid() == 0) line("cache_effective_user " + kUnprivilegedUser);
  if (auth_) {
    line("auth_param basic program " + kNcsaAuth + " " + dir + "/passwd");
    line("auth_param basic children 2 startup=1");
    line("auth_param basic realm " + realm_);
    line("acl authenticated proxy_auth REQUIRED");
  }
  config += extraConfig_;
  // No port restriction on CONNECT: tunnels go to test servers on any loopback port.
  line(auth_ ? "http_access allow loopback_clients authenticated"
             : "http_access allow loopback_clients");
  line("http_access deny all");
  return config;
}

void SquidServer::Start() {
  RequireProgram(kSquid);
  std::string output = dir_.File("squid.out");
  port_ = StartOnFreePort(
      process_, "squid", [this] { return Log(); },
      [&](int port) {
        std::string config = dir_.Write("squid.conf", Config(port));
        process_.Start({kSquid, "-N", "-n", ServiceName(), "-f", config}, output);
      });
}

std::string SquidServer::Log() const {
  return ReadFile(dir_.File("squid.out")) + ReadFile(dir_.File("cache.log"));
}

}  // namespace proxytest::test
