#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

// squid as an HTTP proxy on 127.0.0.1: no cache, logs in its own temporary folder, loopback
// clients allowed, CONNECT allowed to any port. Configure, then Start; stopped by its process
// id on destruction.
//
//   SquidServer squid;
//   squid.RequireBasicAuth("user", "secret");  // optional
//   squid.Start();
//   ... proxy at 127.0.0.1:squid.Port() ...
class SquidServer {
 public:
  SquidServer();
  ~SquidServer();
  SquidServer(const SquidServer&) = delete;
  SquidServer& operator=(const SquidServer&) = delete;

  // Requires Basic proxy authentication (basic_ncsa_auth) with this one user; 407 otherwise.
  void RequireBasicAuth(const std::string& user, const std::string& password);
  // Offers Digest (digest_file_auth) for this one user. A nonce goes stale after maxCount
  // uses (0: squid's default).
  void RequireDigestAuth(const std::string& user, const std::string& password, int maxCount = 0);
  // One more Digest user, after RequireDigestAuth. squid keeps one credentials entry per user
  // name, shared by every connection: a wrong password checked while the right one's check
  // is under way takes the right one's verdict. Tests that check both at once give each its
  // own user.
  void AddDigestUser(const std::string& user, const std::string& password);
  // Offers NTLM through ntlm_fake_auth, which accepts any user and any password.
  void RequireNtlmAuth();
  // Offers Negotiate (negotiate_kerberos_auth) for HTTP/localhost of the realm, with its
  // keytab; the client names the proxy "localhost".
  void RequireNegotiateAuth(const std::string& servicePrincipal, const std::string& keytab,
                            const std::vector<std::string>& environment);
  // The schemes are offered in the order required; all of them together is allowed.
  // TLS inspection: every CONNECT is bumped (peeked at, then re-signed) with a certificate that
  // mimics the origin's and is issued by the CA of caCert/caKey; squid trusts origins signed
  // by originCaCert. Needs squid built with OpenSSL (Debian's squid-openssl).
  void EnableSslBump(const std::string& caCert, const std::string& caKey,
                     const std::string& originCaCert);
  // Extra squid.conf lines, added before the access rules.
  void AddConfig(const std::string& lines) { extraConfig_ += lines + "\n"; }
  // Listens on [::1]:Port() as well, and serves clients from ::1.
  void ListenIpv6() { ipv6_ = true; }
  // The listener speaks TLS (https_port) with this certificate and key: a proxy reached over
  // TLS.
  void ListenTls(const std::string& cert, const std::string& key) {
    tlsCert_ = cert;
    tlsKey_ = key;
  }
  // Starts squid and waits until it accepts connections; FixtureError when it cannot.
  void Start();
  void Stop();
  // The server's process id while it runs (its helpers share it as their group id).
  pid_t Pid() const { return process_.Pid(); }

  int Port() const { return port_; }
  const std::string& Realm() const { return realm_; }
  // squid's cache.log, for failure messages.
  std::string Log() const;
  // The temporary folder with squid.conf, the logs and the password file.
  const std::string& Dir() const { return dir_.Path(); }
  // Where squid writes its access log (one line per request).
  std::string AccessLogPath() const { return dir_.File("access.log"); }

 private:
  std::string Config(int port) const;
  std::string ServiceName() const;

  TempDir dir_{"proxytest-squid"};
  ChildProcess process_;
  int port_ = 0;
  std::string digestUsers_;            // the Digest file's "user:password" lines
  std::vector<std::string> authArgs_;  // squid_conf's options, schemes in the order offered
  std::vector<std::string> environment_;
  bool ipv6_ = false;
  std::string tlsCert_;
  std::string tlsKey_;
  std::string realm_ = "proxytest";
  std::string extraConfig_;
  std::string bumpCert_, bumpKey_, originCa_;  // empty while TLS is not inspected
};

}  // namespace proxytest::test
