#include "tls/certificate_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tls/tls_fixture.h"

namespace proxytest {
namespace {

using test::Ca;

// The PEM blocks of a text, in order.
std::vector<std::string> PemBlocks(const std::string& text) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----\n";
  std::vector<std::string> blocks;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at + 1)) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    blocks.push_back(text.substr(at, end + kEnd.size() - at));
  }
  return blocks;
}

// One field of `openssl x509 -noout ...` output, after its "name=".
std::string X509Field(const std::string& pem_file, const std::string& option,
                      const std::string& name) {
  const std::string output = test::RunChecked({test::kOpenssl, "x509", "-in", pem_file, "-noout",
                                               option, "-sha256", "-nameopt", "RFC2253"});
  const size_t at = output.find(name + "=");
  if (at == std::string::npos) return output;
  const size_t end = output.find('\n', at);
  return output.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// The chain a server presents, as the TLS handler reports it, matches what `openssl s_client
// -showcerts` sees, and each certificate's fields match `openssl x509`.
TEST(CertificateInfo, PresentedChainMatchesOpenSslsTools) {
  test::OpensslServer server(Ca().ServerCert(), Ca().ServerKey(), {"-cert_chain", Ca().CaCert()});
  const auto reference = test::RunCommand({test::kOpenssl, "s_client", "-showcerts", "-connect",
                                           "127.0.0.1:" + std::to_string(server.Port())},
                                          "", 10000);
  const std::vector<std::string> shown = PemBlocks(reference.output);
  ASSERT_EQ(shown.size(), 2u) << reference.output;

  auto handler = test::TrustingHandler();
  test::Connect(*handler, "localhost", server.Port());
  const TCertificateChain& chain = handler->PeerReport().Chain;
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(PemBlocks(ChainPem(chain)), shown);

  const TCertificateInfo& leaf = chain[0];
  EXPECT_EQ(leaf.Subject, X509Field(Ca().ServerCert(), "-subject", "subject"));
  EXPECT_EQ(leaf.Issuer, "CN=proxytest test CA");
  EXPECT_EQ(leaf.SubjectAltNames,
            (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:::1"}));
  EXPECT_EQ(leaf.IssuedFor(), (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
  EXPECT_EQ(leaf.NotBefore, "2020-01-01 00:00:00 UTC");
  EXPECT_EQ(leaf.NotAfter, "2045-01-01 00:00:00 UTC");
  EXPECT_EQ(leaf.Sha256Fingerprint,
            X509Field(Ca().ServerCert(), "-fingerprint", "sha256 Fingerprint"));
  EXPECT_EQ(leaf.Pem, test::ReadFile(Ca().ServerCert()));
  EXPECT_EQ(chain[1].Subject, chain[1].Issuer);  // the root issued itself
  EXPECT_EQ(chain[1].Sha256Fingerprint,
            X509Field(Ca().CaCert(), "-fingerprint", "sha256 Fingerprint"));

  const std::string text = ChainText(chain);
  for (const std::string& part : std::vector<std::string>{
           "certificate 0 (server):\n  subject: CN=localhost\n  issuer: CN=proxytest test CA\n",
           "  names: DNS:localhost, IP:127.0.0.1, IP:::1\n",
           "  valid: 2020-01-01 00:00:00 UTC until 2045-01-01 00:00:00 UTC\n",
           "  sha256: " + leaf.Sha256Fingerprint + "\n",
           "certificate 1:\n  subject: CN=proxytest test CA\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
}

TEST(CertificateInfo, CommonNameStandsInWhenThereAreNoAlternativeNames) {
  TCertificateInfo info;
  info.Subject = "CN=only.example,O=Example";
  EXPECT_EQ(info.IssuedFor(), (std::vector<std::string>{"only.example"}));
  info.Subject = "O=No Name";
  EXPECT_TRUE(info.IssuedFor().empty());
}

TEST(CertificateInfo, FileOfSeveralCertificatesIsReadInOrder) {
  { TSSLContext starts_the_library; }
  test::TempDir dir;
  const std::string both = dir.Write(
      "both.pem", test::ReadFile(Ca().CaCert()) + test::ReadFile(test::OtherCa().CaCert()));
  const TCertificateChain read = ReadCertificateFile(both);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Pem, test::ReadFile(Ca().CaCert()));
  EXPECT_EQ(read[1].Pem, test::ReadFile(test::OtherCa().CaCert()));
  EXPECT_TRUE(ReadCertificateFile(dir.File("missing.pem")).empty());
  EXPECT_EQ(Tls().ERR_peek_error(), 0u) << "reading leaves no error behind";
}

}  // namespace
}  // namespace proxytest
