#include <gtest/gtest.h>

#include "tests/support/scoped_environment.h"
#include "tests/tls/tls_fixture.h"
#include "tls/ssl_io_handler.h"

// The system's trust on POSIX: OpenSSL's bundle file, which SSL_CERT_FILE can name. Windows
// trusts its certificate stores instead (tls/trust_store_cache_win.cpp).
namespace proxytest {
namespace {

using test::Ca;
using test::Connect;
using test::ExpectEcho;
using test::OpensslServer;
using test::Refusal;
using test::RefusedBecause;

TEST(SSLIOHandler, TrustThroughTheDefaultBundleVariable) {
  OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  test::ScopedEnvironment environment;
  environment.Set("SSL_CERT_FILE", Ca().CaCert());
  TSSLIOHandlerSocket trusting;  // the window's settings: SSLv3 family, no verify mode
  trusting.SSLOptions()->Method = sslvSSLv3;
  Connect(trusting, "localhost", server.Port());
  ExpectEcho(trusting, "trusted by bundle");
  trusting.CloseTransport();  // the test server serves one connection at a time

  // Another bundle trusts another authority: no loaded store may be reused for it.
  environment.Set("SSL_CERT_FILE", test::OtherCa().CaCert());
  TSSLIOHandlerSocket other;
  EXPECT_TRUE(RefusedBecause(Refusal(other, "localhost", server.Port()), trCertificate,
                             "unable to get local issuer certificate"));
}

}  // namespace
}  // namespace proxytest
