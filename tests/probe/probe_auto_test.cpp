// proxy_url: auto: the probe finds the proxy as the click does (the environment's http_proxy,
// or the settings' PAC file) and goes through it; the source it names carries no secret of a
// PAC URL; a slow PAC server cannot hold the probe past its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "probe/probe_module.h"
#include "probe/probe_run.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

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
  settings.AccessToken = kToken;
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
  EXPECT_TRUE(Has(m, "proxytest_proxy_source_info{source=\"environment variable http_proxy\"} 1"))
      << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"proxy_source\"} 1")) << m;
  // The request went through squid: its access log has the target.
  EXPECT_NE(test::ReadFile(squid.AccessLogPath()).find(target), std::string::npos);
}

// A PAC URL may carry its server's credentials: the source names the file with them masked,
// for a click and for a diagnosis alike, and the way it gives is taken.
TEST(ProbeAutoTest, PacSourceIsNamedWithItsCredentialsMasked) {
  test::SquidServer squid;
  squid.Start();
  test::NginxServer nginx;
  nginx.AddBody("/licence", "ok");
  nginx.AddBody("/proxy.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                  std::to_string(squid.Port()) + "\"; }");
  nginx.Start();
  test::TempDir dir{"proxytest-probe-pac"};
  test::ScopedEnvironment environment;
  environment.ClearProxySettings(dir.Path());
  TSettings settings;
  settings.AccessToken = kToken;
  const std::string pac_host = "127.0.0.1:" + std::to_string(nginx.Port());
  settings.PacUrl = "http://monitor:pacS3cret@" + pac_host + "/proxy.pac";
  const auto modules = ParseProbeModules(
      "modules:\n"
      "  click:\n    prober: http\n    http: {proxy_url: auto}\n"
      "  deep:\n    prober: http\n    http: {proxy_url: auto, diagnose: true}\n",
      "probe.yml");
  const std::string target = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  for (const char* name : {"click", "deep"}) {
    const std::string m = ProbeMetricsText(RunProbe(settings, modules.at(name), target, 5000));
    EXPECT_TRUE(Has(m, "probe_success 1")) << name << "\n" << m;
    EXPECT_TRUE(Has(m, "proxytest_proxy_source_info{source=\"PAC file http://monitor:****@" +
                           pac_host + "/proxy.pac (given by the user)\"} 1"))
        << name << "\n"
        << m;
    EXPECT_NE(m.find("\nproxytest_hop_duration_seconds{hop=\"proxy_source\"} "), std::string::npos)
        << name << "\n"
        << m;
    EXPECT_EQ(m.find("pacS3cret"), std::string::npos) << name;
  }
  EXPECT_NE(test::ReadFile(squid.AccessLogPath()).find(target), std::string::npos);
}

// A PAC server that sends its file a byte at a time, each within the fetch's read limit: only
// the probe's deadline as a whole ends it, and the probe fails in time as a time-out.
TEST(ProbeAutoTest, SlowPacServerEndsWithTheDeadline) {
  test::ScriptedServer pac;
  pac.DefaultScript()
      .ExpectUntil("\r\n\r\n")
      .SendDrip(
          "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n"
          "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n",
          200);
  test::TempDir dir{"proxytest-probe-slow-pac"};
  test::ScopedEnvironment environment;
  environment.ClearProxySettings(dir.Path());
  TSettings settings;
  settings.AccessToken = kToken;
  settings.PacUrl = "http://127.0.0.1:" + std::to_string(pac.Port()) + "/proxy.pac";
  const auto modules = ParseProbeModules(
      "modules:\n"
      "  click:\n    prober: http\n    timeout: 1500ms\n    http: {proxy_url: auto}\n"
      "  deep:\n    prober: http\n    timeout: 1500ms\n"
      "    http: {proxy_url: auto, diagnose: true}\n",
      "probe.yml");
  for (const char* name : {"click", "deep"}) {
    const auto start = std::chrono::steady_clock::now();
    const TProbeResult result = RunProbe(settings, modules.at(name), "http://127.0.0.1:1/", 1500);
    const auto took = std::chrono::steady_clock::now() - start;
    // The file alone takes twenty seconds to come; the deadline is a second and a half.
    EXPECT_LT(took, std::chrono::seconds(4)) << name;
    EXPECT_FALSE(result.Success) << name;
    EXPECT_EQ(result.FailureClass, fcTimeout) << name;
    EXPECT_FALSE(result.Hops.at("proxy_source")) << name;
  }
}

}  // namespace
}  // namespace proxytest
