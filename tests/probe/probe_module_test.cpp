// The module file: the blackbox exporter's http prober shape, proxytest's own keys, and every
// fault named with its file and line.
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_module.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

TEST(ProbeModuleTest, ReadsBlackboxShapeAndOwnKeys) {
  test::TempDir dir{"proxytest-probe-module"};
  const std::string password = dir.Write("proxy.pass", "s3cret\n");
  const std::string text =
      "modules:\n"
      "  site_a:\n"
      "    prober: http\n"
      "    timeout: 1m30s\n"
      "    http:\n"
      "      method: post\n"
      "      valid_status_codes: [200, 204]\n"
      "      proxy_url: http://127.0.0.1:3128\n"
      "      proxy_auth: NTLM\n"
      "      proxy_user: vek\n"
      "      proxy_password_file: " +
      password +
      "\n"
      "      tls_config: {ca_file: /etc/ca.pem, insecure_skip_verify: true}\n"
      "      allowed_targets: ['https://licence.example/*']\n"
      "  plain:\n"
      "    prober: http\n"
      "  deep:\n"
      "    prober: http\n"
      "    http: {proxy_url: auto, diagnose: true}\n";
  const auto modules = ParseProbeModules(text, "probe.yml");
  ASSERT_EQ(modules.size(), 3u);
  const TProbeModule& a = modules.at("site_a");
  EXPECT_EQ(a.TimeoutMs, 90000);
  EXPECT_EQ(a.Method, "POST");
  EXPECT_EQ(a.ValidStatusCodes, (std::vector<int>{200, 204}));
  EXPECT_EQ(a.ProxyUrl, "http://127.0.0.1:3128");
  EXPECT_EQ(ForcedSchemeOf(a), "NTLM");
  EXPECT_EQ(a.ProxyUser, "vek");
  EXPECT_EQ(a.ProxyPassword, "s3cret");
  EXPECT_EQ(a.CaFile, "/etc/ca.pem");
  EXPECT_TRUE(a.InsecureSkipVerify);
  const TProbeModule& plain = modules.at("plain");
  EXPECT_EQ(plain.TimeoutMs, 5000);
  EXPECT_EQ(plain.Method, "GET");
  EXPECT_EQ(ForcedSchemeOf(plain), "");
  EXPECT_TRUE(plain.ProxyUrl.empty());
  EXPECT_FALSE(plain.Diagnose);
  EXPECT_TRUE(modules.at("deep").Diagnose);
}

struct FaultCase {
  const char* text;
  const char* message;  // the whole message, file and line first
};

class ProbeModuleFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(ProbeModuleFaultTest, NamesFileAndLine) {
  try {
    ParseProbeModules(GetParam().text, "probe.yml");
    FAIL() << "no error for:\n" << GetParam().text;
  } catch (const EProbeConfigError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProbeModuleFaultTest,
    testing::Values(
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      proxy_pasword: x\n",
                  "probe.yml:5: unknown key \"proxy_pasword\" in http"},
        FaultCase{"modules:\n  a:\n    prober: http\n    retries: 3\n",
                  "probe.yml:4: unknown key \"retries\" in module a"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      tls_config:\n"
                  "        server_name: x\n",
                  "probe.yml:6: unknown key \"server_name\" in tls_config"},
        // A password in the module file itself is refused: only its file is taken.
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      basic_auth:\n"
                  "        username: u\n        password: p\n",
                  "probe.yml:7: unknown key \"password\" in basic_auth"},
        FaultCase{"modules:\n  a:\n    prober: tcp\n",
                  "probe.yml:3: module a: prober must be http"},
        FaultCase{"modules:\n  a:\n    prober: http\n    timeout: soon\n",
                  "probe.yml:4: timeout must be a duration such as 5s"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      valid_status_codes: [2xx]\n",
                  "probe.yml:5: valid_status_codes holds a status that is no number from 100 "
                  "to 999"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n"
                  "      insecure: 1\n",
                  "probe.yml:5: unknown key \"insecure\" in http"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      tls_config:\n"
                  "        insecure_skip_verify: maybe\n",
                  "probe.yml:6: insecure_skip_verify must be true or false"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      proxy_url: 127.0.0.1:3128\n",
                  "probe.yml:5: proxy_url must be auto, http://HOST:PORT or https://HOST:PORT"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      proxy_auth: kerberos\n",
                  "probe.yml:5: proxy_auth must be any, basic, digest, ntlm or negotiate"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n"
                  "      proxy_password_file: /nonexistent/pass\n",
                  "probe.yml:5: proxy_password_file /nonexistent/pass cannot be read"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      socks_url: socks4://h:1080\n",
                  "probe.yml:5: socks_url must be socks5://HOST:PORT or socks5h://HOST:PORT"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      socks_url: socks5://h\n",
                  "probe.yml:5: socks_url must be socks5://HOST:PORT or socks5h://HOST:PORT"},
        // What the diagnosis cannot honour is refused, not left out unsaid.
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      diagnose: true\n",
                  "probe.yml:5: diagnose needs a proxy_url"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      diagnose: true\n"
                  "      proxy_url: http://p:3128\n      socks_url: socks5://h:1080\n",
                  "probe.yml:7: diagnose does not go through socks_url"},
        FaultCase{"modules:\n  a:\n    prober: http\n    http:\n      proxy_url: http://p:3128\n"
                  "      tls_config: {insecure_skip_verify: true}\n      diagnose: yes\n",
                  "probe.yml:7: diagnose checks the certificate: insecure_skip_verify cannot go "
                  "with it"},
        FaultCase{"modules:\n  a: [1, 2\n", "probe.yml:3: end of sequence flow not found"},
        FaultCase{"scrape_configs: []\n",
                  "probe.yml:1: unknown key \"scrape_configs\" in the file"},
        FaultCase{"modules: {}\n", "probe.yml:1: modules must name at least one module"}));

TEST(ProbeModuleTest, AllowedTargetsArePatterns) {
  TProbeModule module;
  EXPECT_TRUE(TargetAllowed(module, "http://anything/"));
  module.AllowedTargets = {"https://licence.example/*", "http://127.0.0.1:*/health"};
  EXPECT_TRUE(TargetAllowed(module, "https://licence.example/check"));
  EXPECT_TRUE(TargetAllowed(module, "HTTPS://Licence.Example/"));
  EXPECT_TRUE(TargetAllowed(module, "http://127.0.0.1:8080/health"));
  EXPECT_FALSE(TargetAllowed(module, "https://licence.example.evil/"));
  EXPECT_FALSE(TargetAllowed(module, "https://licence.example"));
  EXPECT_FALSE(TargetAllowed(module, "http://127.0.0.1:8080/health/more"));
  EXPECT_FALSE(TargetAllowed(module, "http://127.0.0.2/"));
}

}  // namespace
}  // namespace proxytest
