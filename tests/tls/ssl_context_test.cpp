#include "tls/ssl_context.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tls/tls_fixture.h"
#include "tls/context_cache.h"
#include "tls/tls_callbacks.h"
#include "tls/trust_store_cache.h"

namespace proxytest {
namespace {

using test::Ca;

long MinProtocol(SSL_CTX* ctx) {
  return Tls().SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
}

TEST(SSLOptions, StartsEmptyAndCopiesEveryValue) {
  TSSLOptions source;
  EXPECT_EQ(source.Method, sslvSSLv2);
  EXPECT_EQ(source.Mode, sslmUnassigned);
  EXPECT_TRUE(source.VerifyMode.Empty());
  EXPECT_EQ(source.VerifyDepth, 0);
  EXPECT_FALSE(source.AcceptRefusedCertificate);
  source.RootCertFile = "root.pem";
  source.CertFile = "cert.pem";
  source.KeyFile = "key.pem";
  source.Method = sslvTLSv1;
  source.Mode = sslmBoth;
  source.VerifyMode = {sslvrfPeer, sslvrfClientOnce};
  source.VerifyDepth = 7;
  source.VerifyDirs = "/dirs";
  source.CipherList = "HIGH";
  source.AcceptRefusedCertificate = true;
  TSSLOptions copy;
  copy.Assign(source);
  EXPECT_EQ(copy.RootCertFile, "root.pem");
  EXPECT_EQ(copy.CertFile, "cert.pem");
  EXPECT_EQ(copy.KeyFile, "key.pem");
  EXPECT_EQ(copy.Method, sslvTLSv1);
  EXPECT_EQ(copy.Mode, sslmBoth);
  EXPECT_EQ(copy.VerifyMode, (TSSLVerifyModeSet{sslvrfPeer, sslvrfClientOnce}));
  EXPECT_EQ(copy.VerifyDepth, 7);
  EXPECT_EQ(copy.VerifyDirs, "/dirs");
  EXPECT_EQ(copy.CipherList, "HIGH");
  EXPECT_TRUE(copy.AcceptRefusedCertificate);
}

TEST(SSLOptions, CopyingIntoAnotherKindIsRefused) {
  class TOther : public platform::TPersistent {};
  TSSLOptions options;
  TOther other;
  try {
    other.Assign(options);
    FAIL() << "no refusal";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TSSLOptions to a TOther.");
  }
}

TEST(SSLContext, PickMethodMapsEveryFamilyToVersionFlexibleTls) {
  TSSLContext context;
  EXPECT_EQ(context.Mode, sslmUnassigned);
  EXPECT_EQ(context.SessionIdContext, 1);
  try {
    context.PickMethod();
    FAIL() << "unassigned mode accepted";
  } catch (const EOSSLModeNotSet& e) {
    EXPECT_STREQ(e.what(), "Mode has not been set.");
  }
  struct Row {
    TSSLMode mode;
    const SSL_METHOD* expected;
  };
  const Row rows[] = {{sslmClient, Tls().TLS_client_method()},
                      {sslmServer, Tls().TLS_server_method()},
                      {sslmBoth, Tls().TLS_method()}};
  for (TSSLVersion method : {sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1}) {
    for (const Row& row : rows) {
      context.Method = method;
      context.Mode = row.mode;
      EXPECT_EQ(context.PickMethod(), row.expected) << method << "/" << row.mode;
    }
  }
  context.Method = static_cast<TSSLVersion>(4);
  try {
    context.PickMethod();
    FAIL() << "unknown method accepted";
  } catch (const EOSSLGetMethodError& e) {
    EXPECT_STREQ(e.what(), "Error geting SSL method.");
  }
}

TEST(SSLContext, BuildFillsTheModeAndNeverAllowsOldProtocols) {
  for (TlsContextKind kind : {tckClient, tckServer}) {
    TSSLContext context;
    context.Method = sslvSSLv3;
    context.CipherList = "DEFAULT:@SECLEVEL=0";  // would re-enable TLS 1.0 on its own
    context.BuildContext(kind);
    ASSERT_NE(context.CtxHandle, nullptr);
    EXPECT_EQ(context.Mode, kind == tckClient ? sslmClient : sslmServer);
    EXPECT_GE(MinProtocol(context.CtxHandle), TLS1_2_VERSION);
  }
}

TEST(SSLContext, FailuresRaiseTheirMessages) {
  test::TempDir dir;
  const std::string garbage = dir.Write("garbage.pem", "not a certificate\n");
  struct Row {
    std::string root, cert, key, ciphers, message;
  };
  const Row rows[] = {
      {garbage, "", "", "", "Could not load root certificate."},
      {dir.File("missing.pem"), "", "", "", "Could not load root certificate."},
      {"", garbage, "", "", "Could not load certificate."},
      {"", Ca().ServerCert(), garbage, "", "Could not load key, check password."},
      // The authority's key does not belong to the server's certificate.
      {"", Ca().ServerCert(), Ca().CaKey(), "", "Could not load key, check password."},
      {"", "", "", "NO-SUCH-CIPHER", "SetCipher failed."},
  };
  for (const Row& row : rows) {
    TSSLContext context;
    context.RootCertFile = row.root;
    context.CertFile = row.cert;
    context.KeyFile = row.key;
    context.CipherList = row.ciphers;
    try {
      context.BuildContext(tckClient);
      ADD_FAILURE() << "no failure for " << row.message;
    } catch (const EOpenSSLError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
  TSSLContext good;
  good.RootCertFile = Ca().CaCert();
  good.CertFile = Ca().ServerCert();
  good.KeyFile = Ca().ServerKey();
  good.CipherList = "HIGH:!aNULL";
  EXPECT_NO_THROW(good.BuildContext(tckServer));
}

// The key password: cut to OpenSSL's buffer (with its NUL), the copied length returned.
TEST(SSLContext, KeyPasswordIsCutToTheBuffer) {
  TSSLIOHandlerSocket handler;
  handler.OnGetPassword = [](std::string& password) { password = "abcdefgh"; };
  TSSLContext context;
  context.OwnerHandler = &handler;
  // OpenSSL hands the callback the context as its callback state (the user data set for it).
  TTlsCallbackState* data = &context;
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(KeyPasswordCallback(buffer, 5, 0, data), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(KeyPasswordCallback(buffer, sizeof(buffer), 0, data), 7);
  handler.OnGetPassword = nullptr;  // no event: the empty password
  EXPECT_EQ(KeyPasswordCallback(buffer, sizeof(buffer), 0, data), 0);
  EXPECT_STREQ(buffer, "");
}

// End to end through OpenSSL's own buffer (1024 bytes): a longer password is cut to 1023.
TEST(SSLContext, EncryptedKeyLoadsWithALongPasswordCutToOpenSslsBuffer) {
  constexpr size_t kOpenSslPasswordBuffer = 1024;
  const std::string long_password(2000, 'p');
  const std::string fitting = long_password.substr(0, kOpenSslPasswordBuffer - 1);
  test::TempDir dir;
  const std::string cut_key = dir.File("cut.pem");
  const std::string whole_key = dir.File("whole.pem");
  test::RunChecked({test::kOpenssl, "pkey", "-in", Ca().ServerKey(), "-aes256", "-passout",
                    "pass:" + fitting, "-out", cut_key});
  test::RunChecked({test::kOpenssl, "pkey", "-in", Ca().ServerKey(), "-aes256", "-passout",
                    "pass:" + long_password, "-out", whole_key});
  TSSLIOHandlerSocket handler;
  int asked = 0;
  handler.OnGetPassword = [&](std::string& password) {
    ++asked;
    password = long_password;
  };
  TSSLContext context;
  context.OwnerHandler = &handler;
  context.CertFile = Ca().ServerCert();
  context.KeyFile = cut_key;
  EXPECT_NO_THROW(context.BuildContext(tckServer));
  EXPECT_GE(asked, 1);

  context.KeyFile = whole_key;  // its password does not survive the cut
  try {
    context.BuildContext(tckServer);
    FAIL() << "key loaded with a password longer than the buffer";
  } catch (const EOSSLLoadingKeyError& e) {
    EXPECT_STREQ(e.what(), "Could not load key, check password.");
  }
}

TEST(SSLContext, FailingPasswordEventReachesTheCaller) {
  test::TempDir dir;
  const std::string key = dir.File("enc.pem");
  test::RunChecked({test::kOpenssl, "pkey", "-in", Ca().ServerKey(), "-aes256", "-passout",
                    "pass:secret", "-out", key});
  TSSLIOHandlerSocket handler;
  handler.OnGetPassword = [](std::string&) { throw EException("no password today"); };
  TSSLContext context;
  context.OwnerHandler = &handler;
  context.CertFile = Ca().ServerCert();
  context.KeyFile = key;
  try {
    context.BuildContext(tckServer);
    FAIL() << "no failure";
  } catch (const EException& e) {
    EXPECT_STREQ(e.what(), "no password today");
  }
}

X509_STORE* StoreOf(const TSSLContext& context) {
  return Tls().SSL_CTX_get_cert_store(context.CtxHandle);
}

TEST(SSLContext, ContextsWithTheSameTrustShareOneLoadedStore) {
  test::TempDir dir;
  const std::string root = dir.Write("root.pem", test::ReadFile(Ca().CaCert()));
  TSSLContext first, second, other;
  first.RootCertFile = second.RootCertFile = root;
  first.BuildContext(tckClient);
  second.BuildContext(tckClient);
  other.RootCertFile = test::OtherCa().CaCert();
  other.BuildContext(tckClient);
  EXPECT_EQ(StoreOf(first), StoreOf(second));
  EXPECT_NE(StoreOf(first), StoreOf(other));

  // A changed file is loaded afresh: what is trusted follows the file.
  dir.Write("root.pem", test::ReadFile(test::OtherCa().CaCert()) + "\n");
  TSSLContext third;
  third.RootCertFile = root;
  third.BuildContext(tckClient);
  EXPECT_NE(StoreOf(third), StoreOf(first));
  EXPECT_GE(SharedTrustStoreCount(), 2);
}

TEST(SSLContext, ClientContextsWithTheSameSettingsAreBuiltOnce) {
  test::TempDir dir;
  const std::string root = dir.Write("root.pem", test::ReadFile(Ca().CaCert()));
  auto built = [&](const std::string& root_file, const std::string& ciphers) {
    auto context = std::make_unique<TSSLContext>();
    context->RootCertFile = root_file;
    context->CipherList = ciphers;
    context->BuildContext(tckClient);
    return context;
  };
  auto first = built(root, "");
  auto second = built(root, "");
  EXPECT_EQ(first->CtxHandle, second->CtxHandle);
  EXPECT_NE(built(root, "HIGH")->CtxHandle, first->CtxHandle);
  EXPECT_NE(built(test::OtherCa().CaCert(), "")->CtxHandle, first->CtxHandle);
  // Settings the context is built from are part of the key, the trusted file's identity too.
  dir.Write("root.pem", test::ReadFile(test::OtherCa().CaCert()) + "\n");
  EXPECT_NE(built(root, "")->CtxHandle, first->CtxHandle);
  // A context with its own certificate is never shared: its key may need a password.
  TSSLContext own_a, own_b;
  own_a.CertFile = own_b.CertFile = Ca().ServerCert();
  own_a.BuildContext(tckClient);
  own_b.BuildContext(tckClient);
  EXPECT_NE(own_a.CtxHandle, own_b.CtxHandle);
  EXPECT_GE(CachedContextCount(), 3);
}

// X509_STORE_get0_objects counts what a store holds: the system bundle loaded up front is
// well over a hundred certificates, a hashed directory none until a verification asks.
int StoredObjects(SSL_CTX* ctx) {
  using GetObjects = decltype(&::X509_STORE_get0_objects);
  auto get_objects =
      reinterpret_cast<GetObjects>(dlsym(CryptoLibraryHandle(), "X509_STORE_get0_objects"));
  return get_objects != nullptr ? Tls().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(
                                      get_objects(Tls().SSL_CTX_get_cert_store(ctx))))
                                : -1;
}

class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SSLContext, SystemTrustComesFromTheHashedDirectoryWithoutLoadingTheBundle) {
  { TSSLContext starts_the_library; }
  ASSERT_TRUE(HasHashedCertificates(SystemCertificateDirectory()))
      << SystemCertificateDirectory() << " holds no hashed names: run scripts/setup";
  TSSLContext system;
  system.BuildContext(tckClient);
  EXPECT_EQ(StoredObjects(system.CtxHandle), 0) << "the bundle was loaded up front";

  // A directory holding only the test authority, named by its hash as c_rehash names it.
  test::TempDir dir;
  const std::string hash =
      test::RunChecked({test::kOpenssl, "x509", "-hash", "-noout", "-in", Ca().CaCert()});
  dir.Write(hash.substr(0, hash.find_first_of("\r\n")) + ".0", test::ReadFile(Ca().CaCert()));
  EXPECT_TRUE(HasHashedCertificates(dir.Path()));
  EXPECT_FALSE(HasHashedCertificates(dir.Path() + "/none"));
  EnvironmentVariable cert_dir("SSL_CERT_DIR", dir.Path());
  test::OpensslServer server(Ca().ServerCert(), Ca().ServerKey());
  TSSLIOHandlerSocket handler;  // no root file: the directory is all it trusts
  test::Connect(handler, "localhost", server.Port());
  EXPECT_TRUE(handler.PeerReport().Completed);
  EXPECT_EQ(handler.PeerReport().VerifyError, X509_V_OK);
}

}  // namespace
}  // namespace proxytest
