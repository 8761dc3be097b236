#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace proxytest::test {

// A certificate authority made with the openssl command when constructed, into a temporary
// folder, with server certificates for loopback tests. All files are PEM. The server
// certificates share one key (ServerKey) so that every variant can be served by one nginx.
class TestCa {
 public:
  // The authority's subject is "/CN=" + name.
  explicit TestCa(const std::string& name = "proxytest test CA");
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority: trust this to accept the good server certificate.
  const std::string& CaCert() const { return caCert_; }
  const std::string& CaKey() const { return caKey_; }
  const std::string& ServerKey() const { return serverKey_; }
  // Signed by the authority for "localhost", 127.0.0.1 and ::1 (subjectAltName), valid now.
  const std::string& ServerCert() const { return serverCert_; }
  // Signed by the authority, valid now, but for the name "wrong.invalid" only.
  const std::string& WrongHostCert() const { return wrongHostCert_; }
  // Signed by the authority for localhost and 127.0.0.1, but valid only in 2020.
  const std::string& ExpiredCert() const { return expiredCert_; }
  // Signed by the authority for localhost and 127.0.0.1, but valid only from 2040 on.
  const std::string& NotYetValidCert() const { return notYetValidCert_; }
  // Signed by the authority, valid now, but for the address 127.0.0.2 only.
  const std::string& WrongIpCert() const { return wrongIpCert_; }
  // For localhost and 127.0.0.1, signed by its own key (ServerKey), not by the authority.
  const std::string& SelfSignedCert() const { return selfSignedCert_; }
  // The folder holding every file.
  const std::string& Dir() const { return dir_.Path(); }

 private:
  // Issues <base>.pem for the key ServerKey, signed by the authority.
  std::string SignLeaf(const std::string& base, const std::string& name,
                       const std::string& subjectAltName, const std::string& startDate,
                       const std::string& endDate);

  TempDir dir_{"proxytest-ca"};
  std::string caKey_, caCert_, serverKey_, serverCert_, wrongHostCert_, expiredCert_,
      selfSignedCert_, notYetValidCert_, wrongIpCert_;
};

}  // namespace proxytest::test
