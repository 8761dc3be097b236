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
  // Signed by the authority, valid now, "CN=localhost" without subject alternative names.
  const std::string& SanLessCert() const { return sanLessCert_; }
  // Signed by the authority, valid now, with the address's text as a DNS name: "DNS:127.0.0.1".
  const std::string& IpTextDnsCert() const { return ipTextDnsCert_; }
  // For localhost and 127.0.0.1 through 12 intermediate authorities below this one
  // ("CN=<name> intermediate 1" signed by the authority, ... "12" signing the certificate):
  // the leaf first, then the intermediates from the 12th up, as a server presents them. Made
  // on the first call (it takes a while).
  const std::string& DeepChainCert() const;
  // The 12 intermediates alone, the 12th first (what `openssl s_server -cert_chain` reads).
  const std::string& DeepChainIntermediates() const;
  static constexpr int kDeepChainIntermediates = 12;
  // The folder holding every file.
  const std::string& Dir() const { return dir_.Path(); }

 private:
  // Issues <base>.pem for the key ServerKey, signed by the authority.
  std::string SignLeaf(const std::string& base, const std::string& name,
                       const std::string& subjectAltName, const std::string& startDate,
                       const std::string& endDate);

  TempDir dir_{"proxytest-ca"};
  std::string name_;
  std::string caKey_, caCert_, serverKey_, serverCert_, wrongHostCert_, expiredCert_,
      selfSignedCert_, notYetValidCert_, wrongIpCert_, sanLessCert_, ipTextDnsCert_;
  mutable std::string deepChainCert_, deepChainIntermediates_;
};

}  // namespace proxytest::test
