// proxytest-cli.exe under Wine trusts what the Windows certificate stores trust: the roots of
// the ROOT stores, with the CA stores' intermediate authorities to build chains (as Windows's
// own chain engine does). The test puts its own authorities into the prefix's current-user
// stores with cert_store_edit.exe (built with the Windows tests) and takes them out again.
// Driven from Linux like windows_cli_test.cpp (PROXYTEST_WINDOWS_BUILD names the build). Also
// the files the program reads and writes by name, in a folder whose name the system's ANSI
// code page cannot spell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure_class.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/windows/windows_run.h"

namespace proxytest {
namespace {

constexpr const char* kPath = "/trust";

// The PEM file's first certificate alone: the leaf without the intermediates it is served with.
std::string FirstCertificate(const std::string& pem_file) {
  std::ifstream in(pem_file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string end = "-----END CERTIFICATE-----\n";
  const std::string all = text.str();
  return all.substr(0, all.find(end) + end.size());
}

// The certificates of a PEM file in one of the prefix's current-user stores for the object's
// life.
class TStoreCertificates {
 public:
  TStoreCertificates(std::string store, std::string pem_file)
      : store_(std::move(store)), pem_file_(WindowsPath(std::move(pem_file))) {
    const test::CommandResult added = Edit("add");
    EXPECT_EQ(added.exitCode, 0) << added.output;
  }
  // With the store's purposes property set to these OIDs (none: no purpose at all).
  TStoreCertificates(std::string store, std::string pem_file, std::vector<std::string> purposes)
      : store_(std::move(store)), pem_file_(WindowsPath(std::move(pem_file))) {
    const test::CommandResult added = Edit("add-for-purposes", purposes);
    EXPECT_EQ(added.exitCode, 0) << added.output;
  }
  ~TStoreCertificates() {
    const test::CommandResult removed = Edit("remove");
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
  }
  TStoreCertificates(const TStoreCertificates&) = delete;
  TStoreCertificates& operator=(const TStoreCertificates&) = delete;

 private:
  test::CommandResult Edit(const std::string& verb,
                           const std::vector<std::string>& purposes = {}) const {
    std::vector<std::string> args = {verb, store_, pem_file_};
    args.insert(args.end(), purposes.begin(), purposes.end());
    return RunWindows("cert_store_edit.exe", args);
  }
  std::string store_;
  std::string pem_file_;
};

struct Servers {
  test::TestCa ca;
  test::TestCa other{"proxytest other CA"};
  test::NginxServer origin;      // the leaf signed by the authority
  test::NginxServer leaf_alone;  // the deep chain's leaf, without its intermediates
  test::TempDir dir{"proxytest-windows-trust"};
  std::string settings;
  std::string settings_with_ca_file;
  std::string leaf;

  Servers() {
    origin.AddLocation(kPath, R"(return 200 "trusted";)");
    origin.EnableTls(ca.ServerCert(), ca.ServerKey());
    origin.Start();
    leaf = dir.Write("leaf.pem", FirstCertificate(ca.DeepChainCert()));
    leaf_alone.AddLocation(kPath, R"(return 200 "built";)");
    leaf_alone.EnableTls(leaf, ca.ServerKey());
    leaf_alone.Start();
    // The proxy of the settings, never used (the runs go direct), is a closed loopback port.
    const std::string common =
        "[proxytest]\nAccessToken=7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4\n"
        "DefaultProxyPassword=\nReadTimeout=5000\n"
        "ProxyServer=127.0.0.1\nProxyPort=1\n";
    settings = dir.Write("settings.ini", common);
    settings_with_ca_file =
        dir.Write("settings-ca-file.ini", common + "CaFile=" + WindowsPath(other.CaCert()) + "\n");
  }
};

class WindowsTrustTest : public test::TSharedServersTest<Servers> {
 protected:
  void SetUp() override {
    test::TSharedServersTest<Servers>::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WindowsProgramBuilt("cert_store_edit.exe"));
  }
  // A direct GET of url (an empty --proxy), with the settings file and extra arguments.
  static test::CommandResult Get(const std::string& url, const std::string& settings,
                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--settings", WindowsPath(settings), "--proxy", "", "--url",
                                     url};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunWindows("proxytest-cli.exe", args);
  }
  static std::string UnknownIssuer(const test::NginxServer& server, const std::string& issuer) {
    return "Error: Error connecting with SSL. Certificate refused: unable to get local issuer "
           "certificate (certificate \"CN=localhost\", issued by \"" +
           issuer + "\"). (TLS handshake with localhost:" + std::to_string(server.TlsPort()) +
           ")\r\n";
  }
};

// The authority in the user's ROOT store is trusted without --ca-file; a CA file, from the
// command line or the settings, adds to the stores instead of replacing them; the Disallowed
// store overrules ROOT.
TEST_F(WindowsTrustTest, TheUsersRootStoreIsTrustedAndACaFileAddsToIt) {
  const std::string url = S().origin.TlsUrl(kPath);
  const test::CommandResult before = Get(url, S().settings);
  EXPECT_EQ(before.exitCode, ExitStatusOf(fcTlsRefused));
  EXPECT_EQ(before.output, UnknownIssuer(S().origin, "CN=proxytest test CA"));

  const TStoreCertificates root("ROOT", S().ca.CaCert());
  struct Row {
    const char* what;
    std::string settings;
    std::vector<std::string> extra;
  };
  const Row rows[] = {
      {"no CA file", S().settings, {}},
      {"--ca-file", S().settings, {"--ca-file", WindowsPath(S().other.CaCert())}},
      {"CaFile", S().settings_with_ca_file, {}},
  };
  for (const Row& row : rows) {
    const test::CommandResult run = Get(url, row.settings, row.extra);
    EXPECT_EQ(run.exitCode, kExitSuccess) << row.what << ": " << run.output;
    EXPECT_EQ(run.output, "trusted") << row.what;
  }

  // The same root also among the user's untrusted certificates is distrusted, as on Windows.
  const TStoreCertificates distrusted("Disallowed", S().ca.CaCert());
  const test::CommandResult refused = Get(url, S().settings);
  EXPECT_EQ(refused.exitCode, ExitStatusOf(fcTlsRefused));
  EXPECT_EQ(refused.output, UnknownIssuer(S().origin, "CN=proxytest test CA"));
}

// A root whose purposes the store restricts anchors TLS only when server authentication is
// among them, as Windows's SSL policy checks the purposes of every certificate of the chain.
TEST_F(WindowsTrustTest, ARootTheStoreRestrictsToOtherPurposesIsNoAnchor) {
  constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";
  constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
  struct Row {
    const char* what;
    std::vector<std::string> purposes;
    bool trusted;
  };
  const Row rows[] = {
      {"code signing only", {kCodeSigning}, false},
      {"no purpose at all", {}, false},
      {"code signing and server authentication", {kCodeSigning, kServerAuth}, true},
  };
  const std::string url = S().origin.TlsUrl(kPath);
  for (const Row& row : rows) {
    const TStoreCertificates root("ROOT", S().ca.CaCert(), row.purposes);
    const test::CommandResult run = Get(url, S().settings);
    if (row.trusted) {
      EXPECT_EQ(run.exitCode, kExitSuccess) << row.what << ": " << run.output;
      EXPECT_EQ(run.output, "trusted") << row.what;
    } else {
      EXPECT_EQ(run.exitCode, ExitStatusOf(fcTlsRefused)) << row.what;
      EXPECT_EQ(run.output, UnknownIssuer(S().origin, "CN=proxytest test CA")) << row.what;
    }
  }
}

// The CA store's authorities help build a chain the server sent only its leaf of, but are no
// anchor: a self-signed root put there, or intermediates without their root in ROOT, leave
// the certificate refused, as Windows refuses a chain whose root is not in a ROOT store.
TEST_F(WindowsTrustTest, TheCaStoreHoldsIntermediatesNotAnchors) {
  {
    const TStoreCertificates misplaced_root("CA", S().ca.CaCert());
    const test::CommandResult run = Get(S().origin.TlsUrl(kPath), S().settings);
    EXPECT_EQ(run.exitCode, ExitStatusOf(fcTlsRefused));
    EXPECT_EQ(run.output, UnknownIssuer(S().origin, "CN=proxytest test CA"));
  }
  const std::string url = S().leaf_alone.TlsUrl(kPath);
  const TStoreCertificates intermediates("CA", S().ca.DeepChainIntermediates());
  const test::CommandResult rootless = Get(url, S().settings);
  EXPECT_EQ(rootless.exitCode, ExitStatusOf(fcTlsRefused));
  EXPECT_EQ(rootless.output,
            "Error: Error connecting with SSL. Certificate refused: unable to get issuer "
            "certificate. (TLS handshake with localhost:" +
                std::to_string(S().leaf_alone.TlsPort()) + ")\r\n");

  const TStoreCertificates root("ROOT", S().ca.CaCert());
  const test::CommandResult built = Get(url, S().settings);
  EXPECT_EQ(built.exitCode, kExitSuccess) << built.output;
  EXPECT_EQ(built.output, "built");
}

// The settings, their CaFile and --output in a folder named in Cyrillic and Portuguese: Wine's
// code page for the C locale is 1252, which has no Cyrillic, as a Western Windows has none for
// a user profile such as C:\Users\Дмитрий. The program's manifest makes UTF-8 its code page
// (Windows 10 1903 and later), so the names on the command line and in the settings reach the
// file calls whole instead of as "???????".
TEST_F(WindowsTrustTest, FilesInAFolderNamedOutsideTheAnsiCodePageAreUsed) {
  const std::string folder = S().dir.File("Дмитрий João");
  std::filesystem::create_directories(folder);
  const std::string ca_file = folder + "/ca.pem";
  std::filesystem::copy_file(S().ca.CaCert(), ca_file,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string settings = folder + "/settings.ini";
  std::ofstream(settings) << "[proxytest]\nAccessToken=7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4\n"
                             "DefaultProxyPassword=\nProxyServer=127.0.0.1\nProxyPort=1\nCaFile="
                          << WindowsPath(ca_file) << "\n";
  const std::string body = folder + "/body.txt";
  const test::CommandResult run =
      Get(S().origin.TlsUrl(kPath), settings, {"--output", WindowsPath(body)});
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.output;
  EXPECT_EQ(test::ReadFile(body), "trusted");
}

}  // namespace
}  // namespace proxytest
