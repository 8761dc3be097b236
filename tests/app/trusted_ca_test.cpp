// Where "Confiar nesta CA" writes and how it changes the user's settings file; the offer, the
// confirmation and the next click are tested with the form model (form1_model_test.cpp).
#include "app/trusted_ca.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tls/openssl_binding.h"

namespace proxytest {
namespace {

constexpr const char* kRequired =
    "AccessToken=7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4\nDefaultProxyPassword=qzx\n";

// A user settings file that is there already keeps every line but CaFile's, which names the
// own file; one without CaFile gets it; a new one holds CaFile alone, read over the shipped file.
TEST(TrustedCa, TheUsersSettingsKeepTheirLinesAndNameTheOwnFile) {
  ASSERT_TRUE(StartTlsLibrary());
  const test::TestCa ca;
  const TCertificateInfo authority = ReadCertificateFile(ca.CaCert()).front();
  struct TRow {
    const char* name;
    const char* before;  // nullptr: no user file yet
    const char* kept;    // a line the file still holds afterwards
  };
  const TRow rows[] = {
      {"CaFile replaced, CR LF kept", "[proxytest]\r\nProxyUser=ana\r\ncafile = /old.pem\r\n",
       "ProxyUser=ana\r\n"},
      {"CaFile added", "ProxyUser=bia\n", "ProxyUser=bia\n"},
      {"a new file", nullptr, "[proxytest]\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const test::TempDir dir("proxytest-trusted-ca");
    const TSettings settings;
    const std::string shipped = dir.Write("shipped.ini", std::string(kRequired) + "ProxyUser=s\n");
    const std::string user = dir.File("user/settings.ini");
    if (row.before != nullptr) {
      std::filesystem::create_directories(dir.File("user"));
      std::ofstream(user, std::ios::binary) << row.before;
    }
    const std::string own = TrustCa(authority, settings, user);
    EXPECT_EQ(own, OwnCaFilePath(user));
    const std::string text = test::ReadFile(user);
    EXPECT_NE(text.find(row.kept), std::string::npos) << text;
    EXPECT_EQ(text.find("/old.pem"), std::string::npos) << text;
    EXPECT_EQ(LoadSettingsFiles({shipped, user}).CaFile, own);
    ASSERT_EQ(ReadCertificateFile(own).size(), 1u);
    EXPECT_EQ(ReadCertificateFile(own).front().Sha256Fingerprint, authority.Sha256Fingerprint);
    EXPECT_FALSE(std::filesystem::exists(own + ".new"));
  }
}

// A CaFile whose certificates cannot be read, or no place for the user's settings, write
// nothing at all.
TEST(TrustedCa, AFaultWritesNothing) {
  ASSERT_TRUE(StartTlsLibrary());
  const test::TestCa ca;
  const TCertificateInfo authority = ReadCertificateFile(ca.CaCert()).front();
  const test::TempDir dir("proxytest-trusted-ca");
  const std::string user = dir.File("user/settings.ini");
  TSettings settings;
  settings.CaFile = dir.File("missing.pem");
  EXPECT_THROW(TrustCa(authority, settings, user), ETrustCaError);
  settings.CaFile = dir.Write("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  EXPECT_THROW(TrustCa(authority, settings, user), ETrustCaError);
  EXPECT_THROW(TrustCa(authority, settings, ""), ETrustCaError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("user")));
}

}  // namespace
}  // namespace proxytest
