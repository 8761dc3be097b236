// A module's socks_url: the click goes through microsocks with a user name and password, and a
// wrong password fails at the SOCKS hop (class 3, as the command line's).
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/microsocks_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ProbeSocksTest, ThroughMicrosocksWithPassword) {
  test::MicrosocksServer microsocks;
  microsocks.RequireAuth("u", "p@1");
  microsocks.Start();
  test::NginxServer nginx;
  nginx.AddBody("/licence", "ok");
  nginx.Start();
  test::TempDir dir{"proxytest-probe-socks"};
  const std::string socks = "socks5h://127.0.0.1:" + std::to_string(microsocks.Port());
  std::string modules = "modules:\n";
  for (const auto& [name, password] : {std::pair{"right", "p@1"}, std::pair{"wrong", "p@2"}}) {
    modules += std::string("  ") + name +
               ":\n    prober: http\n    http:\n      socks_url: " + socks +
               "\n      socks_user: u\n      socks_password_file: " +
               dir.Write(std::string(name) + ".pass", password) + "\n";
  }
  TSettings settings;
  settings.AccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
  TProbeServerOptions options;
  options.Port = 0;
  TProbeServer probe(settings, ParseProbeModules(modules, "probe.yml"), options);
  const std::string target = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";

  const std::string right = test::Get(probe.Port(), "/probe?module=right&target=" + target).body;
  EXPECT_TRUE(Has(right, "probe_success 1")) << right;
  EXPECT_TRUE(Has(right, "proxytest_hop_success{hop=\"socks\"} 1")) << right;
  const std::string wrong = test::Get(probe.Port(), "/probe?module=wrong&target=" + target).body;
  EXPECT_TRUE(Has(wrong, "probe_success 0")) << wrong;
  EXPECT_TRUE(Has(wrong, "proxytest_hop_success{hop=\"socks\"} 0")) << wrong;
  EXPECT_TRUE(Has(wrong, "proxytest_failure_class{class=\"3\"} 1")) << wrong;
  EXPECT_EQ(wrong.find("p@2"), std::string::npos);
}

}  // namespace
}  // namespace proxytest
