#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// A Kerberos realm on loopback for Negotiate tests: a temporary krb5.conf and KDC database,
// principals for the user and for HTTP/localhost, a keytab for the service, krb5kdc on a free
// port (stopped by its process id), and the user's ticket in a temporary cache.
//
//   KerberosRealm realm;
//   realm.Start();                 // well under a second
//   realm.UseInThisProcess();      // KRB5_CONFIG and KRB5CCNAME for the client under test
//   squid.RequireNegotiateAuth(realm);
class KerberosRealm {
 public:
  KerberosRealm();
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  void Start();
  void Stop();

  const std::string& Realm() const { return realm_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // HTTP/localhost@REALM
  std::string ServicePrincipal() const { return "HTTP/localhost@" + realm_; }
  std::string ConfigPath() const { return dir_.File("krb5.conf"); }
  std::string KeytabPath() const { return dir_.File("http.keytab"); }
  // A keytab of HTTP/localhost holding only an older key version than the KDC's tickets carry:
  // a server given it refuses every ticket.
  std::string StaleKeytabPath() const { return dir_.File("http-stale.keytab"); }
  // "FILE:<path>" of the user's ticket cache.
  std::string CacheName() const { return "FILE:" + dir_.File("ccache"); }
  int Port() const { return port_; }

  // Points this process's Kerberos library at the realm and the user's ticket; the previous
  // values come back on destruction.
  void UseInThisProcess();
  // "NAME=value" settings a server process needs to accept tickets of this realm.
  std::vector<std::string> ServerEnvironment() const;

 private:
  std::vector<std::string> Env() const;
  void WriteConfig(int port) const;

  TempDir dir_{"proxytest-krb5"};
  ChildProcess kdc_;
  int port_ = 0;
  std::string realm_ = "PROXYTEST.TEST";
  std::string user_ = "alice";
  std::string password_ = "kerberos-secret";
  std::vector<std::pair<std::string, std::string>> saved_;  // name, old value ("\0" none)
};

}  // namespace proxytest::test
