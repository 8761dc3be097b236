#include "tests/support/test_ca.h"

#include <filesystem>

#include "tests/support/child_process.h"

namespace proxytest::test {
namespace {

const std::string kOpenssl = "/usr/bin/openssl";
// Validity of the good certificates: wide, so clock details never matter.
const std::string kValidFrom = "20200101000000Z";
const std::string kValidUntil = "20450101000000Z";
// The expired certificate's validity, long past.
const std::string kExpiredFrom = "20200101000000Z";
const std::string kExpiredUntil = "20210101000000Z";
// The not-yet-valid certificate's validity, far ahead.
const std::string kFutureFrom = "20400101000000Z";
const std::string kFutureUntil = "20450101000000Z";
const std::string kLoopbackNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

std::string CaConfig(const std::string& dir) {
  std::string config;
  auto line = [&](const std::string& text) { config += text + "\n"; };
  line("[ca]");
  line("default_ca = test_ca");
  line("[test_ca]");
  line("database = " + dir + "/index.txt");
  line("new_certs_dir = " + dir + "/issued");
  line("serial = " + dir + "/serial");
  line("certificate = " + dir + "/ca.pem");
  line("private_key = " + dir + "/ca.key");
  line("default_md = sha256");
  line("policy = any_name");
  line("unique_subject = no");
  line("[any_name]");
  line("commonName = supplied");
  return config;
}

// An empty subjectAltName leaves the extension out.
std::string LeafExtensions(const std::string& subjectAltName) {
  return "[leaf]\n"
         "basicConstraints = CA:FALSE\n"
         "keyUsage = digitalSignature, keyEncipherment\n"
         "extendedKeyUsage = serverAuth\n" +
         (subjectAltName.empty() ? std::string() : "subjectAltName = " + subjectAltName + "\n");
}

const std::string kIntermediateExtensions =
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "authorityKeyIdentifier = keyid\n";

}  // namespace

TestCa::TestCa(const std::string& name) : name_(name) {
  RequireProgram(kOpenssl);
  const std::string& dir = dir_.Path();
  caKey_ = dir_.File("ca.key");
  caCert_ = dir_.File("ca.pem");
  serverKey_ = dir_.File("server.key");
  RunChecked({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey_, "-out",
              caCert_, "-days", "3650", "-subj", "/CN=" + name, "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
  RunChecked({kOpenssl, "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
              serverKey_});

  std::filesystem::create_directory(dir_.File("issued"));
  dir_.Write("index.txt", "");
  dir_.Write("serial", "1000\n");
  dir_.Write("ca.cnf", CaConfig(dir));

  serverCert_ = SignLeaf("server", "localhost", kLoopbackNames, kValidFrom, kValidUntil);
  wrongHostCert_ =
      SignLeaf("wrong-host", "wrong.invalid", "DNS:wrong.invalid", kValidFrom, kValidUntil);
  expiredCert_ = SignLeaf("expired", "localhost", kLoopbackNames, kExpiredFrom, kExpiredUntil);
  notYetValidCert_ =
      SignLeaf("not-yet-valid", "localhost", kLoopbackNames, kFutureFrom, kFutureUntil);
  wrongIpCert_ = SignLeaf("wrong-ip", "127.0.0.2", "IP:127.0.0.2", kValidFrom, kValidUntil);
  sanLessCert_ = SignLeaf("san-less", "localhost", "", kValidFrom, kValidUntil);
  ipTextDnsCert_ = SignLeaf("ip-text-dns", "127.0.0.1", "DNS:127.0.0.1", kValidFrom, kValidUntil);
  selfSignedCert_ = dir_.File("self-signed.pem");
  RunChecked({kOpenssl, "req", "-x509", "-key", serverKey_, "-out", selfSignedCert_, "-days",
              "3650", "-subj", "/CN=localhost", "-addext", "subjectAltName=" + kLoopbackNames});
}

const std::string& TestCa::DeepChainCert() const {
  if (!deepChainCert_.empty()) return deepChainCert_;
  // EC keys: twelve authorities are made in a moment.
  std::string issuerCert = caCert_, issuerKey = caKey_;
  std::string intermediates;  // the 12th first
  const std::string extensions = dir_.Write("intermediate.ext", kIntermediateExtensions);
  for (int i = 1; i <= kDeepChainIntermediates; ++i) {
    const std::string base = dir_.File("intermediate-" + std::to_string(i));
    RunChecked({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", base + ".key", "-subj",
                "/CN=" + name_ + " intermediate " + std::to_string(i), "-out", base + ".csr"});
    RunChecked({kOpenssl, "x509", "-req", "-in", base + ".csr", "-CA", issuerCert, "-CAkey",
                issuerKey, "-set_serial", std::to_string(2000 + i), "-days", "3650", "-extfile",
                extensions, "-out", base + ".pem"});
    intermediates = ReadFile(base + ".pem") + intermediates;
    issuerCert = base + ".pem";
    issuerKey = base + ".key";
  }
  const std::string leaf = dir_.File("deep-leaf.pem");
  RunChecked({kOpenssl, "req", "-new", "-key", serverKey_, "-subj", "/CN=localhost", "-out",
              dir_.File("deep-leaf.csr")});
  RunChecked({kOpenssl, "x509", "-req", "-in", dir_.File("deep-leaf.csr"), "-CA", issuerCert,
              "-CAkey", issuerKey, "-set_serial", "3000", "-days", "3650", "-extfile",
              dir_.Write("deep-leaf.ext", LeafExtensions(kLoopbackNames)), "-extensions", "leaf",
              "-out", leaf});
  deepChainIntermediates_ = dir_.Write("deep-intermediates.pem", intermediates);
  deepChainCert_ = dir_.Write("deep-chain.pem", ReadFile(leaf) + intermediates);
  return deepChainCert_;
}

const std::string& TestCa::DeepChainIntermediates() const {
  (void)DeepChainCert();
  return deepChainIntermediates_;
}

std::string TestCa::SignLeaf(const std::string& base, const std::string& name,
                             const std::string& subjectAltName, const std::string& startDate,
                             const std::string& endDate) {
  std::string request = dir_.File(base + ".csr");
  std::string cert = dir_.File(base + ".pem");
  std::string extensions = dir_.Write(base + ".ext", LeafExtensions(subjectAltName));
  RunChecked(
      {kOpenssl, "req", "-new", "-key", serverKey_, "-subj", "/CN=" + name, "-out", request});
  RunChecked({kOpenssl, "ca", "-batch", "-notext", "-config", dir_.File("ca.cnf"), "-in", request,
              "-out", cert, "-startdate", startDate, "-enddate", endDate, "-extfile", extensions,
              "-extensions", "leaf"});
  return cert;
}

}  // namespace proxytest::test
