#include "tls/openssl_binding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/host_system.h"
#include "tests/tls/tls_fixture.h"
#include "tls/ssl_context.h"

namespace proxytest {
namespace {

using test::LibraryNamesGuard;

constexpr const char* kMissingLibrary = "libproxytest-no-such-ssl.so.3";

TEST(OpenSslBinding, EveryRequiredEntryBindsFromTheInstalledOpenSsl) {
  LibraryNamesGuard guard;
  ASSERT_TRUE(LoadTlsLibraries());
  EXPECT_NE(CryptoLibraryHandle(), nullptr);
  EXPECT_NE(SslLibraryHandle(), nullptr);
  std::set<std::string> names;
  for (const TlsEntry* entry : Tls().Entries) {
    EXPECT_TRUE(names.insert(entry->Name).second) << "bound twice: " << entry->Name;
    if (entry->Required) {
      EXPECT_TRUE(entry->Bound()) << entry->Name;
    }
  }
  // The entry that exists only in OpenSSL's Windows builds binds there and elsewhere stays
  // empty without failing the load.
  EXPECT_EQ(Tls().RAND_screen.Bound(), test::BuiltForWindows());
  EXPECT_FALSE(Tls().RAND_screen.Required);
  SeedFromScreen();  // raises nothing; does nothing without the entry
}

TEST(OpenSslBinding, SecondLoadAfterSuccessBindsNothingAgain) {
  LibraryNamesGuard guard;
  ASSERT_TRUE(LoadTlsLibraries());
  void* bound_address = Tls().SSL_new.Address;
  Tls().SSL_new.Address = &bound_address;  // a marker a fresh binding would overwrite
  EXPECT_TRUE(LoadTlsLibraries());
  EXPECT_EQ(Tls().SSL_new.Address, &bound_address);
  Tls().SSL_new.Address = bound_address;
}

TEST(OpenSslBinding, MissingSslLibraryFailsAndIsTriedAgainNextTime) {
  LibraryNamesGuard guard;
  SslLibraryName = kMissingLibrary;
  EXPECT_FALSE(LoadTlsLibraries());
  EXPECT_NE(CryptoLibraryHandle(), nullptr);
  EXPECT_EQ(SslLibraryHandle(), nullptr);
  EXPECT_FALSE(Tls().SSL_CTX_new.Bound());
  EXPECT_FALSE(StartTlsLibrary());
  EXPECT_EQ(StatusLock(), nullptr);

  // Present again: the next call loads it rather than repeating the old verdict.
  SslLibraryName = guard.SslName();
  EXPECT_TRUE(LoadTlsLibraries());
  EXPECT_NE(SslLibraryHandle(), nullptr);
}

TEST(OpenSslBinding, LibraryWithoutARequiredEntryFailsWithoutLoadingAgain) {
  LibraryNamesGuard guard;
  // A real library that lacks every SSL_ name: loaded, but the check fails.
  SslLibraryName = guard.CryptoName();
  EXPECT_FALSE(LoadTlsLibraries());
  void* loaded = SslLibraryHandle();
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(Tls().SSL_CTX_set_info_callback.Bound());
  EXPECT_TRUE(Tls().X509_free.Bound());

  SslLibraryName = guard.SslName();  // not looked at: the loaded library is kept
  EXPECT_FALSE(LoadTlsLibraries());
  EXPECT_EQ(SslLibraryHandle(), loaded);
}

TEST(OpenSslBinding, CallingAnUnboundEntryRaisesInsteadOfCrashing) {
  LibraryNamesGuard guard;
  SslLibraryName = kMissingLibrary;
  EXPECT_FALSE(LoadTlsLibraries());
  EXPECT_THROW(Tls().TLS_client_method(), EOSSLCouldNotLoadSSLLibrary);
}

int FailingInit(uint64_t, const OPENSSL_INIT_SETTINGS*) {
  return 0;
}

TEST(OpenSslBinding, FailedLibraryStartIsReportedAndTheNextContextTriesAgain) {
  LibraryNamesGuard guard;
  ASSERT_TRUE(LoadTlsLibraries());
  void* real_init = Tls().OPENSSL_init_ssl.Address;
  Tls().OPENSSL_init_ssl.Address = reinterpret_cast<void*>(&FailingInit);
  EXPECT_FALSE(StartTlsLibrary());
  try {
    TSSLContext context;
    ADD_FAILURE() << "context made without a started library";
  } catch (const EOSSLCouldNotLoadSSLLibrary& e) {
    EXPECT_STREQ(e.what(), "Could not load SSL library.");
  }
  EXPECT_EQ(TlsContextCount, 0);
  Tls().OPENSSL_init_ssl.Address = real_init;
  TSSLContext context;
  EXPECT_EQ(TlsContextCount, 1);
}

TEST(OpenSslBinding, StartCreatesTheLocksAndStopFreesThemAndUnloads) {
  LibraryNamesGuard guard;
  ASSERT_TRUE(StartTlsLibrary());
  EXPECT_NE(StatusLock(), nullptr);
  EXPECT_NE(PasswordLock(), nullptr);
  EXPECT_NE(VerifyLock(), nullptr);
  platform::TCriticalSection* status = StatusLock();
  ASSERT_TRUE(StartTlsLibrary());  // existing locks are kept
  EXPECT_EQ(StatusLock(), status);

  StopTlsLibrary();
  EXPECT_EQ(StatusLock(), nullptr);
  EXPECT_EQ(PasswordLock(), nullptr);
  EXPECT_EQ(VerifyLock(), nullptr);
  EXPECT_EQ(SslLibraryHandle(), nullptr);
  EXPECT_EQ(CryptoLibraryHandle(), nullptr);
  UnloadTlsLibraries();  // twice is harmless
}

TEST(OpenSslBinding, SessionObjectRoundTripsThroughTheOpenSslSession) {
  LibraryNamesGuard guard;
  ASSERT_TRUE(StartTlsLibrary());
  SSL_CTX* ctx = Tls().SSL_CTX_new(Tls().TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* session = Tls().SSL_new(ctx);
  ASSERT_NE(session, nullptr);
  int object = 0;
  EXPECT_EQ(SessionObjectOf(session), nullptr);
  EXPECT_GE(AttachSessionObject(session, &object), 1);
  EXPECT_EQ(SessionObjectOf(session), &object);
  Tls().SSL_free(session);
  Tls().SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace proxytest
