// Two hundred scrapes at once through one squid: each is answered, within its scrape time-out,
// with a probe that succeeded; none is turned away while the bounds allow them all.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/nginx_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

constexpr int kScrapes = 200;
constexpr int kScrapeTimeoutS = 10;

TEST(ProbeLoadTest, TwoHundredConcurrentScrapesAreAnsweredInTime) {
  test::SquidServer squid;
  squid.RequireBasicAuth("vek", "qzx");
  // squid's own default of file descriptors is enough; its helpers must keep up too.
  squid.AddConfig("auth_param basic children 20 startup=10 idle=5");
  squid.Start();
  test::NginxServer nginx;
  nginx.AddBody("/licence", "ok");
  nginx.Start();
  test::TempDir dir{"proxytest-probe-load"};
  TSettings settings;
  settings.AccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
  TProbeServerOptions options;
  options.Port = 0;
  options.MaxConcurrentProbes = kScrapes;
  options.ConnectionLimit = kScrapes + 16;
  TProbeServer probe(
      settings,
      ParseProbeModules("modules:\n  site:\n    prober: http\n    timeout: 10s\n    http:\n"
                        "      proxy_url: http://127.0.0.1:" +
                            std::to_string(squid.Port()) +
                            "\n      proxy_user: vek\n      proxy_password_file: " +
                            dir.Write("pass", "qzx\n") + "\n",
                        "probe.yml"),
      options);
  const std::string path =
      "/probe?module=site&target=http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  const std::string header =
      "X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(kScrapeTimeoutS) + "\r\n";

  std::vector<test::Reply> replies(kScrapes);
  std::vector<double> seconds(kScrapes);
  std::vector<std::thread> scrapers;
  for (int i = 0; i < kScrapes; ++i) {
    scrapers.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      replies[i] = test::Get(probe.Port(), path, header);
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (std::thread& scraper : scrapers)
    scraper.join();
  int succeeded = 0;
  for (int i = 0; i < kScrapes; ++i) {
    EXPECT_EQ(replies[i].head.substr(0, 12), "HTTP/1.1 200")
        << i << ": " << replies[i].head << replies[i].body;
    EXPECT_LT(seconds[i], kScrapeTimeoutS) << i;
    if (replies[i].body.find("\nprobe_success 1\n") != std::string::npos) ++succeeded;
  }
  EXPECT_EQ(succeeded, kScrapes);
  EXPECT_NE(test::Get(probe.Port(), "/metrics")
                .body.find("proxytest_probe_probes_total{module=\"site\",result=\"success\"} 200"),
            std::string::npos);
}

}  // namespace
}  // namespace proxytest
