#include "tests/support/kerberos_realm.h"

#include <sys/stat.h>
#include <cstdlib>

#include "tests/support/host_system.h"

namespace proxytest::test {
namespace {

const std::string kEnv = "/usr/bin/env";
const std::string kKdbUtil = "/usr/sbin/kdb5_util";
const std::string kKadminLocal = "/usr/sbin/kadmin.local";
const std::string kKdc = "/usr/sbin/krb5kdc";
const std::string kKinit = "/usr/bin/kinit";
const char kNoValue[] = "\x01";
// squid's helpers run as this user and must read the keytab.
const std::string kUnprivilegedUser = "proxy";

}  // namespace

KerberosRealm::KerberosRealm() {
  if (ServersRunAsRoot()) dir_.GiveTo(kUnprivilegedUser);
}

KerberosRealm::~KerberosRealm() {
  Stop();
  for (const auto& [name, value] : saved_) {
    if (value == kNoValue) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

void KerberosRealm::Stop() {
  kdc_.Stop(100);
}

std::vector<std::string> KerberosRealm::Env() const {
  return {kEnv, "KRB5_CONFIG=" + ConfigPath(), "KRB5_KDC_PROFILE=" + dir_.File("kdc.conf"),
          "KRB5CCNAME=" + CacheName()};
}

std::vector<std::string> KerberosRealm::ServerEnvironment() const {
  return {"KRB5_CONFIG=" + ConfigPath(), "KRB5_KTNAME=" + KeytabPath()};
}

void KerberosRealm::WriteConfig(int port) const {
  const std::string kdc = "127.0.0.1:" + std::to_string(port);
  dir_.Write("krb5.conf",
             "[libdefaults]\n"
             " default_realm = " +
                 realm_ +
                 "\n"
                 " dns_lookup_kdc = false\n"
                 " dns_lookup_realm = false\n"
                 " dns_canonicalize_hostname = false\n"
                 " rdns = false\n"
                 " udp_preference_limit = 1\n"
                 "[realms]\n " +
                 realm_ + " = {\n  kdc = " + kdc +
                 "\n }\n"
                 "[domain_realm]\n localhost = " +
                 realm_ + "\n");
  const std::string& dir = dir_.Path();
  dir_.Write("kdc.conf",
             "[kdcdefaults]\n"
             " kdc_ports = " +
                 std::to_string(port) +
                 "\n"
                 " kdc_tcp_ports = " +
                 std::to_string(port) +
                 "\n"
                 "[realms]\n " +
                 realm_ +
                 " = {\n"
                 "  database_name = " +
                 dir +
                 "/principal\n"
                 "  key_stash_file = " +
                 dir +
                 "/stash\n"
                 "  acl_file = " +
                 dir +
                 "/kadm5.acl\n"
                 "  kdc_listen = " +
                 kdc +
                 "\n"
                 "  kdc_tcp_listen = " +
                 kdc +
                 "\n"
                 " }\n"
                 "[logging]\n kdc = FILE:" +
                 dir + "/kdc.log\n");
}

void KerberosRealm::Start() {
  for (const auto& program : {kKdbUtil, kKadminLocal, kKdc, kKinit})
    RequireProgram(program);
  WriteConfig(0);
  auto with_env = [this](std::vector<std::string> argv) {
    std::vector<std::string> full = Env();
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  };
  RunChecked(with_env({kKdbUtil, "create", "-s", "-r", realm_, "-P", "proxytest-master"}));
  RunChecked(with_env({kKadminLocal, "-r", realm_}), "addprinc -pw " + password_ + " " + user_ +
                                                         "\n"
                                                         "addprinc -randkey HTTP/localhost\n"
                                                         "ktadd -k " +
                                                         StaleKeytabPath() +
                                                         " HTTP/localhost\n"
                                                         "ktadd -k " +
                                                         KeytabPath() + " HTTP/localhost\n");
  // Test keytabs, read by squid's unprivileged helper.
  chmod(KeytabPath().c_str(), 0644);
  chmod(StaleKeytabPath().c_str(), 0644);
  port_ = StartOnFreePort(
      kdc_, "krb5kdc",
      [this] { return ReadFile(dir_.File("kdc.out")) + ReadFile(dir_.File("kdc.log")); },
      [&](int port) {
        WriteConfig(port);
        kdc_.Start(with_env({kKdc, "-n", "-P", dir_.File("kdc.pid")}), dir_.File("kdc.out"));
      });
  RunChecked(with_env({kKinit, "-c", CacheName(), user_}), password_ + "\n");
}

void KerberosRealm::UseInThisProcess() {
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"KRB5_CONFIG", ConfigPath()},
        {"KRB5CCNAME", CacheName()}}) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? old : kNoValue);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace proxytest::test
