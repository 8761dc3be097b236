// --web.config.file: its faults named with file and line, bcrypt hashes made by htpasswd (an
// independent maker) checked, and the endpoint over TLS with Basic users as curl sees it.
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "probe/web_config.h"
#include "tests/probe/bcrypt_hash.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

using test::BcryptHash;

TEST(WebConfigTest, BcryptUsersFromHtpasswd) {
  const TWebConfig web = ParseWebConfig(
      "basic_auth_users:\n  prometheus: " + BcryptHash("prometheus", "sc#ape") + "\n", "web.yml");
  EXPECT_FALSE(web.Tls());
  EXPECT_TRUE(web.Allows("prometheus", "sc#ape"));
  EXPECT_FALSE(web.Allows("prometheus", "sc#apf"));
  EXPECT_FALSE(web.Allows("prometheus", ""));
  EXPECT_FALSE(web.Allows("other", "sc#ape"));
}

TEST(WebConfigTest, FaultsNameFileAndLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c : {
           Case{"basic_auth_users:\n  a: secret\n",
                "web.yml:2: the password of a is no bcrypt hash"},
           Case{"tls_server_config:\n  cert_file: /x.pem\n  client_auth_type: none\n",
                "web.yml:3: unknown key \"client_auth_type\" in tls_server_config"},
           Case{"tls_server_config:\n  cert_file: /x.pem\n",
                "web.yml:2: tls_server_config needs both cert_file and key_file"},
           Case{"tls_server_config:\n  cert_file: /nonexistent.pem\n  key_file: /nonexistent.key\n",
                "web.yml:2: cert_file /nonexistent.pem cannot be read"},
           Case{"http_server_config: {}\n",
                "web.yml:1: unknown key \"http_server_config\" in the file"},
       }) {
    try {
      ParseWebConfig(c.text, "web.yml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const EProbeConfigError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(WebConfigTest, TlsEndpointLetsInOnlyItsUsers) {
  test::TestCa ca;
  test::TempDir dir{"proxytest-probe-web"};
  TProbeServerOptions options;
  options.Port = 0;
  options.Web = ParseWebConfig(
      "tls_server_config:\n  cert_file: " + ca.ServerCert() + "\n  key_file: " + ca.ServerKey() +
          "\nbasic_auth_users:\n  prometheus: " + BcryptHash("prometheus", "sc#ape") + "\n",
      "web.yml");
  TSettings settings;
  TProbeServer probe(settings, ParseProbeModules("modules:\n  a:\n    prober: http\n", "m.yml"),
                     options);
  const std::string port = std::to_string(probe.Port());
  test::RequireProgram("/usr/bin/curl");
  auto curl = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {
        "/usr/bin/curl", "-s",        "-o",
        "/dev/null",     "-w",        "%{http_code}",
        "--max-time",    "10",        "--cacert",
        ca.CaCert(),     "--resolve", "localhost:" + port + ":127.0.0.1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::RunCommand(argv).output;
  };
  const std::string url = "https://localhost:" + port + "/metrics";
  EXPECT_EQ(curl({url}), "401");
  EXPECT_EQ(curl({"-u", "prometheus:wrong", url}), "401");
  EXPECT_EQ(curl({"-u", "nobody:sc#ape", url}), "401");
  EXPECT_EQ(curl({"-u", "prometheus:sc#ape", url}), "200");
  // The TLS port speaks no plain HTTP.
  EXPECT_NE(curl({"-u", "prometheus:sc#ape", "http://127.0.0.1:" + port + "/metrics"}), "200");
}

}  // namespace
}  // namespace proxytest
