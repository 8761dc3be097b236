// proxy_url: auto: the probe finds the proxy as the click does (here the environment's
// http_proxy, pointing at squid) and goes through it.
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

TEST(ProbeAutoTest, FindsTheEnvironmentsProxy) {
  test::SquidServer squid;
  squid.Start();
  test::NginxServer nginx;
  nginx.AddBody("/licence", "ok");
  nginx.Start();
  test::TempDir dir{"proxytest-probe-auto"};
  test::ScopedEnvironment environment;
  environment.ClearProxySettings(dir.Path());
  environment.Set("http_proxy", "http://127.0.0.1:" + std::to_string(squid.Port()));
  TSettings settings;
  settings.AccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
  TProbeServerOptions options;
  options.Port = 0;
  TProbeServer probe(
      settings,
      ParseProbeModules("modules:\n  auto:\n    prober: http\n    http:\n      proxy_url: auto\n",
                        "probe.yml"),
      options);
  const std::string target = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  const std::string m = test::Get(probe.Port(), "/probe?module=auto&target=" + target).body;
  EXPECT_NE(m.find("\nprobe_success 1\n"), std::string::npos) << m;
  // The request went through squid: its access log has the target.
  EXPECT_NE(test::ReadFile(squid.AccessLogPath()).find(target), std::string::npos);
}

}  // namespace
}  // namespace proxytest
