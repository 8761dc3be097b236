// The probe as Prometheus uses it: a real Prometheus on loopback scrapes it in the multi-target
// pattern (the target relabelled into __param_target), for a module with squid's right Basic
// password, one with a wrong one and one that answers squid's NTLM (ntlm_fake_auth); its HTTP API
// then tells what it stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";

std::string UrlEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The value of the one series an instant query gives, "" while there is none. The API answers
// {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},"value":[t,"v"]}]}}.
std::string QueryValue(int port, const std::string& query) {
  const std::string body = test::Get(port, "/api/v1/query?query=" + UrlEncoded(query)).body;
  const size_t value = body.find("\"value\":[");
  if (value == std::string::npos) return std::string();
  const size_t open = body.find(",\"", value);
  const size_t close = body.find('"', open + 2);
  if (open == std::string::npos || close == std::string::npos) return std::string();
  return body.substr(open + 2, close - open - 2);
}

std::string ScrapeJob(const std::string& module, const std::vector<std::string>& targets,
                      int probe_port) {
  std::string job = "  - job_name: proxy_" + module +
                    "\n"
                    "    metrics_path: /probe\n"
                    "    params:\n"
                    "      module: [" +
                    module +
                    "]\n"
                    "    static_configs:\n"
                    "      - targets:\n";
  for (const std::string& target : targets)
    job += "          - '" + target + "'\n";
  job +=
      "    relabel_configs:\n"
      "      - source_labels: [__address__]\n"
      "        target_label: __param_target\n"
      "      - source_labels: [__param_target]\n"
      "        target_label: instance\n"
      "      - target_label: __address__\n"
      "        replacement: 127.0.0.1:" +
      std::to_string(probe_port) + "\n";
  return job;
}

TEST(ProbePrometheusTest, ScrapesEveryTargetOfEveryModule) {
  test::RequireProgram(kPrometheus);
  test::SquidServer squid;
  squid.RequireBasicAuth("vek", "qzx");
  squid.Start();
  test::SquidServer ntlm_squid;
  ntlm_squid.RequireNtlmAuth();
  ntlm_squid.Start();
  test::NginxServer nginx;
  nginx.AddBody("/licence", "ok");
  nginx.AddBody("/status", "ok");
  nginx.Start();
  test::TempDir dir{"proxytest-probe-prometheus"};
  const std::string proxy = "http://127.0.0.1:" + std::to_string(squid.Port());
  std::string modules;
  for (const auto& [name, password] : {std::pair{"right", "qzx"}, std::pair{"wrong", "nope"}}) {
    modules += std::string("  ") + name +
               ":\n    prober: http\n    http:\n      proxy_url: " + proxy +
               "\n      proxy_user: vek\n      proxy_password_file: " +
               dir.Write(std::string(name) + ".pass", password) + "\n";
  }
  modules += "  ntlm:\n    prober: http\n    http:\n      proxy_url: http://127.0.0.1:" +
             std::to_string(ntlm_squid.Port()) +
             "\n      proxy_auth: ntlm\n      proxy_user: vek\n      proxy_password_file: " +
             dir.File("right.pass") + "\n";
  TSettings settings;
  settings.AccessToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";
  TProbeServerOptions options;
  options.Port = 0;
  TProbeServer probe(settings, ParseProbeModules("modules:\n" + modules, "probe.yml"), options);

  const std::string licence = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  const std::string status = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/status";
  const std::string config = dir.Write("prometheus.yml",
                                       "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                       "scrape_configs:\n" +
                                           ScrapeJob("right", {licence, status}, probe.Port()) +
                                           ScrapeJob("wrong", {licence}, probe.Port()) +
                                           ScrapeJob("ntlm", {licence}, probe.Port()));
  test::ChildProcess prometheus;
  const std::string log = dir.File("prometheus.log");
  const int port = test::StartOnFreePort(
      prometheus, "prometheus", [&] { return test::ReadFile(log); },
      [&](int free_port) {
        prometheus.Start(
            {kPrometheus, "--config.file=" + config, "--storage.tsdb.path=" + dir.File("data"),
             "--web.listen-address=127.0.0.1:" + std::to_string(free_port)},
            log);
      });

  const std::string right_licence =
      "probe_success{job=\"proxy_right\",instance=\"" + licence + "\"}";
  const std::string right_status = "probe_success{job=\"proxy_right\",instance=\"" + status + "\"}";
  const std::string wrong = "probe_success{job=\"proxy_wrong\",instance=\"" + licence + "\"}";
  const std::string wrong_hop = "proxytest_hop_success{job=\"proxy_wrong\",hop=\"proxy_auth\"}";
  const std::string wrong_class = "proxytest_failure_class{job=\"proxy_wrong\",class=\"5\"}";
  const std::string ntlm = "probe_success{job=\"proxy_ntlm\"}";
  const std::string ntlm_scheme = "proxytest_proxy_auth_scheme{job=\"proxy_ntlm\",scheme=\"NTLM\"}";
  const std::string ntlm_hop = "proxytest_hop_success{job=\"proxy_ntlm\",hop=\"proxy_auth\"}";
  // Each target is scraped once a second, the first time within a second of the start.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up &&
         (QueryValue(port, right_licence).empty() || QueryValue(port, right_status).empty() ||
          QueryValue(port, wrong).empty() || QueryValue(port, wrong_hop).empty() ||
          QueryValue(port, ntlm).empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(QueryValue(port, right_licence), "1") << test::ReadFile(log);
  EXPECT_EQ(QueryValue(port, right_status), "1");
  EXPECT_EQ(QueryValue(port, wrong), "0");
  EXPECT_EQ(QueryValue(port, wrong_hop), "0");
  EXPECT_EQ(QueryValue(port, wrong_class), "1");
  EXPECT_EQ(QueryValue(port, ntlm), "1");
  EXPECT_EQ(QueryValue(port, ntlm_hop), "1");
  EXPECT_EQ(QueryValue(port, ntlm_scheme), "1");
  // Every scrape was answered in time: the probe itself is up for all four targets.
  EXPECT_EQ(QueryValue(port, "count(up == 1)"), "4");
}

}  // namespace
}  // namespace proxytest
