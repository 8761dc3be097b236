#pragma once

#include <map>
#include <optional>
#include <string>

namespace proxytest {

// The exporters' web configuration file (--web.config.file): TLS for the endpoint and the users
// allowed in, each with a bcrypt hash of the password, never the password itself.
struct TWebConfig {
  std::string CertPem;  // tls_server_config: the contents of cert_file and key_file
  std::string KeyPem;
  std::map<std::string, std::string> Users;  // basic_auth_users: name -> bcrypt hash

  bool Tls() const { return !CertPem.empty(); }
  // True when user is known and password matches its hash.
  bool Allows(const std::string& user, const std::string& password) const;
};

// Raises EProbeConfigError naming the file and line of a fault: an unknown key, a hash that is
// no bcrypt hash, a certificate without its key, a file that cannot be read.
TWebConfig ParseWebConfig(const std::string& text, const std::string& source);
TWebConfig LoadWebConfig(const std::string& path);

}  // namespace proxytest
