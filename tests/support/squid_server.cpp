#include "tests/support/squid_server.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tests/support/host_system.h"

namespace proxytest::test {
namespace {

const std::string kSquid = "/usr/sbin/squid";
const std::string kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";
const std::string kDigestFileAuth = "/usr/lib/squid/digest_file_auth";
const std::string kNtlmFakeAuth = "/usr/lib/squid/ntlm_fake_auth";
const std::string kNegotiateKerberosAuth = "/usr/lib/squid/negotiate_kerberos_auth";
const std::string kEnv = "/usr/bin/env";
const std::string kOpenssl = "/usr/bin/openssl";
const std::string kCertgen = "/usr/lib/squid/security_file_certgen";
// The one squid configuration the tests, bench/run and run.sh share.
const std::string kSquidConf = PROXYTEST_SOURCE_DIR "/scripts/squid_conf";
// squid refuses to run as root; the Debian package's own user serves (squid_conf names it).
const std::string kUnprivilegedUser = "proxy";
// squid spends about two seconds in its shutdown steps whatever shutdown_lifetime says. It keeps
// no state here (no cache, logs in a folder about to go), so after a short grace it is killed.
constexpr int kSquidStopGraceMs = 100;

}  // namespace

SquidServer::SquidServer() {
  if (ServersRunAsRoot()) dir_.GiveTo(kUnprivilegedUser);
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

void SquidServer::EnableSslBump(const std::string& caCert, const std::string& caKey,
                                const std::string& originCaCert) {
  RequireProgram(kCertgen);
  const std::string db = dir_.File("ssl_db");
  RunChecked({kCertgen, "-c", "-s", db, "-M", "4MB"});
  // Its helper runs as squid's unprivileged user and writes the database.
  if (ServersRunAsRoot()) RunChecked({"/bin/chown", "-R", kUnprivilegedUser, db});
  bumpCert_ = caCert;
  bumpKey_ = caKey;
  originCa_ = originCaCert;
}

void SquidServer::RequireBasicAuth(const std::string& user, const std::string& password) {
  RequireProgram(kNcsaAuth);
  // The file holds only a salted hash; the password goes to openssl on its standard input.
  std::string hash = RunChecked({kOpenssl, "passwd", "-apr1", "-stdin"}, password + "\n");
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  dir_.Write("passwd", user + ":" + hash + "\n");
  authArgs_.insert(authArgs_.end(), {"--auth", "basic", "--auth-file", dir_.File("passwd")});
}

void SquidServer::RequireDigestAuth(const std::string& user, const std::string& password,
                                    int maxCount) {
  RequireProgram(kDigestFileAuth);
  digestUsers_ = user + ":" + password + "\n";
  authArgs_.insert(authArgs_.end(), {"--auth", "digest", "--digest-file",
                                     dir_.Write("digest_passwd", digestUsers_)});
  if (maxCount > 0)
    authArgs_.insert(authArgs_.end(), {"--digest-max-count", std::to_string(maxCount)});
}

void SquidServer::AddDigestUser(const std::string& user, const std::string& password) {
  if (digestUsers_.empty()) throw FixtureError("AddDigestUser needs RequireDigestAuth first");
  digestUsers_ += user + ":" + password + "\n";
  dir_.Write("digest_passwd", digestUsers_);
}

void SquidServer::RequireNtlmAuth() {
  RequireProgram(kNtlmFakeAuth);
  authArgs_.insert(authArgs_.end(), {"--auth", "ntlm"});
}

void SquidServer::RequireNegotiateAuth(const std::string& servicePrincipal,
                                       const std::string& keytab,
                                       const std::vector<std::string>& environment) {
  RequireProgram(kNegotiateKerberosAuth);
  authArgs_.insert(authArgs_.end(),
                   {"--auth", "negotiate", "--keytab", keytab, "--spn", servicePrincipal});
  environment_.insert(environment_.end(), environment.begin(), environment.end());
}

std::string SquidServer::Config(int port) const {
  std::vector<std::string> argv = {kSquidConf, "--port", std::to_string(port), "--dir",
                                   dir_.Path()};
  if (!authArgs_.empty()) {
    argv.insert(argv.end(), authArgs_.begin(), authArgs_.end());
    argv.insert(argv.end(), {"--realm", realm_});
  }
  if (ipv6_) argv.push_back("--ipv6");
  if (!bumpCert_.empty()) {
    argv.insert(argv.end(), {"--ssl-bump", bumpCert_, bumpKey_, "--ssl-db", dir_.File("ssl_db"),
                             "--origin-ca", originCa_});
  }
  if (!tlsCert_.empty()) argv.insert(argv.end(), {"--tls-cert", tlsCert_, "--tls-key", tlsKey_});
  if (!extraConfig_.empty())
    argv.insert(argv.end(), {"--extra", dir_.Write("extra.conf", extraConfig_)});
  return RunChecked(argv);
}

void SquidServer::Start() {
  RequireProgram(kSquid);
  std::string output = dir_.File("squid.out");
  port_ = StartOnFreePort(
      process_, "squid", [this] { return Log(); },
      [&](int port) {
        std::string config = dir_.Write("squid.conf", Config(port));
        std::vector<std::string> argv;
        if (!environment_.empty()) {
          argv.push_back(kEnv);
          argv.insert(argv.end(), environment_.begin(), environment_.end());
        }
        for (const auto& arg : {kSquid, std::string("-N"), std::string("-n"), ServiceName(),
                                std::string("-f"), config}) {
          argv.push_back(arg);
        }
        process_.Start(argv, output);
      });
}

std::string SquidServer::Log() const {
  return ReadFile(dir_.File("squid.out")) + ReadFile(dir_.File("cache.log"));
}

}  // namespace proxytest::test
