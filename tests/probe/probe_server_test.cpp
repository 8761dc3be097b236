// The endpoint over the network, against real peers on loopback: squid with Basic in front of
// nginx, the right password and a wrong one; its own metrics; its bounds (a slow client cut off,
// probes beyond the limit answered 503); what it answers to a request it does not serve.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "probe/probe_module.h"
#include "probe/probe_server.h"
#include "tests/probe/loopback_get.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

using test::Get;
using test::Reply;
using test::Socket;

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";

struct Servers {
  test::TestCa ca;
  test::SquidServer squid;
  test::NginxServer nginx;
  test::TempDir dir{"proxytest-probe"};
  std::unique_ptr<TProbeServer> probe;
  // A listener that never answers: a probe against it runs until its deadline.
  Socket silent;
  int silent_port = 0;

  Servers() {
    squid.RequireBasicAuth("vek", "qzx");
    squid.Start();
    nginx.AddBody("/licence", "ok");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(silent.fd, 8);
    socklen_t length = sizeof address;
    getsockname(silent.fd, reinterpret_cast<sockaddr*>(&address), &length);
    silent_port = ntohs(address.sin_port);

    const std::string proxy = "http://127.0.0.1:" + std::to_string(squid.Port());
    const std::string right = dir.Write("right.pass", "qzx\n");
    const std::string wrong = dir.Write("wrong.pass", "nope\n");
    const std::string modules_text =
        "modules:\n"
        "  right:\n"
        "    prober: http\n"
        "    timeout: 5s\n"
        "    http:\n"
        "      proxy_url: " +
        proxy +
        "\n"
        "      proxy_user: vek\n"
        "      proxy_password_file: " +
        right +
        "\n"
        "  wrong:\n"
        "    prober: http\n"
        "    timeout: 5s\n"
        "    http:\n"
        "      proxy_url: " +
        proxy +
        "\n"
        "      proxy_user: vek\n"
        "      proxy_password_file: " +
        wrong +
        "\n"
        "  right_tls:\n"
        "    prober: http\n"
        "    http:\n"
        "      proxy_url: " +
        proxy +
        "\n"
        "      proxy_user: vek\n"
        "      proxy_password_file: " +
        right +
        "\n"
        "      tls_config:\n"
        "        ca_file: " +
        ca.CaCert() +
        "\n"
        "  silent:\n"
        "    prober: http\n"
        "    timeout: 3s\n";
    TSettings settings;
    settings.AccessToken = kToken;
    TProbeServerOptions options;
    options.Port = 0;
    options.ConnectionTimeoutS = 1;
    options.MaxConcurrentProbes = 1;
    probe = std::make_unique<TProbeServer>(settings, ParseProbeModules(modules_text, "probe.yml"),
                                           options);
  }

  std::string Licence() const {
    return "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  }
};

class ProbeServerTest : public test::TSharedServersTest<Servers> {
 protected:
  static int Port() { return S().probe->Port(); }
};

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST_F(ProbeServerTest, SuccessThroughSquidWithBasic) {
  const Reply reply = Get(Port(), "/probe?module=right&target=" + S().Licence());
  EXPECT_NE(reply.head.find("HTTP/1.1 200"), std::string::npos) << reply.head;
  EXPECT_NE(reply.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  const std::string& m = reply.body;
  EXPECT_TRUE(Has(m, "probe_success 1")) << m;
  EXPECT_TRUE(Has(m, "probe_http_status_code 200")) << m;
  // 127.0.0.1 needs no lookup, and Basic goes with the first request.
  EXPECT_EQ(m.find("hop=\"resolve\""), std::string::npos) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"connect\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"proxy_auth\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"reply\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_failure_class{class=\"0\"} 1")) << m;
  EXPECT_TRUE(Has(m, "probe_http_version 1.1")) << m;
  EXPECT_TRUE(Has(m, "probe_http_content_length 2")) << m;
  EXPECT_TRUE(Has(m, "probe_http_uncompressed_body_length 2")) << m;
  EXPECT_TRUE(Has(m, "probe_ip_protocol 4")) << m;
  EXPECT_TRUE(Has(m, "proxytest_proxy_auth_scheme{scheme=\"Basic\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_tls_inspection 0")) << m;
  EXPECT_EQ(m.find("probe_tls_version_info"), std::string::npos) << m;
  for (const char* phase : {"resolve", "connect", "tls", "processing", "transfer"}) {
    EXPECT_NE(m.find(std::string("probe_http_duration_seconds{phase=\"") + phase + "\"} "),
              std::string::npos)
        << phase;
  }
  EXPECT_EQ(m.find("qzx"), std::string::npos);
  EXPECT_EQ(m.find("vek"), std::string::npos);
}

// promtool, Prometheus's own checker, reads the exposition and lints the names.
TEST_F(ProbeServerTest, PromtoolAcceptsTheMetrics) {
  test::RequireProgram("/usr/bin/promtool");
  for (const std::string& path :
       {"/probe?module=right&target=" + S().Licence(),
        "/probe?module=wrong&target=" + S().Licence(), std::string("/metrics")}) {
    const std::string body = Get(Port(), path).body;
    const test::CommandResult check =
        test::RunCommand({"/usr/bin/promtool", "check", "metrics"}, body);
    EXPECT_EQ(check.exitCode, 0) << path << "\n" << check.output << body;
  }
}

TEST_F(ProbeServerTest, HttpsThroughTheTunnel) {
  const std::string target =
      "https://localhost:" + std::to_string(S().nginx.TlsPort()) + "/licence";
  const std::string m = Get(Port(), "/probe?module=right_tls&target=" + target).body;
  EXPECT_TRUE(Has(m, "probe_success 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"connect_tunnel\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"tls\"} 1")) << m;
  EXPECT_TRUE(Has(m, "probe_tls_version_info{version=\"TLS 1.3\"} 1")) << m;
  // The test certificates are valid for a while from now.
  const size_t expiry = m.find("\nprobe_ssl_earliest_cert_expiry ");
  ASSERT_NE(expiry, std::string::npos) << m;
  const double expires = std::stod(m.substr(expiry + 32));
  EXPECT_GT(expires, static_cast<double>(std::time(nullptr)));
  // Trusted only through the module's ca_file behind a proxy: what an inspecting proxy's
  // re-signed chain looks like, and what the click's TLS note names.
  EXPECT_TRUE(Has(m, "proxytest_tls_inspection 1")) << m;
  EXPECT_EQ(m.find("probe_http_duration_seconds{phase=\"tls\"} 0.000000"), std::string::npos) << m;
  // Without the test CA the origin's certificate is refused: the TLS hop, class 7.
  const std::string refused = Get(Port(), "/probe?module=right&target=" + target).body;
  EXPECT_TRUE(Has(refused, "probe_success 0")) << refused;
  EXPECT_TRUE(Has(refused, "proxytest_hop_success{hop=\"tls\"} 0")) << refused;
  EXPECT_TRUE(Has(refused, "proxytest_failure_class{class=\"7\"} 1")) << refused;
}

TEST_F(ProbeServerTest, WrongPasswordFailsAtProxyAuth) {
  const Reply reply = Get(Port(), "/probe?module=wrong&target=" + S().Licence());
  EXPECT_NE(reply.head.find("HTTP/1.1 200"), std::string::npos) << reply.head;
  const std::string& m = reply.body;
  EXPECT_TRUE(Has(m, "probe_success 0")) << m;
  EXPECT_TRUE(Has(m, "probe_http_status_code 407")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"connect\"} 1")) << m;
  EXPECT_TRUE(Has(m, "proxytest_hop_success{hop=\"proxy_auth\"} 0")) << m;
  EXPECT_TRUE(Has(m, "proxytest_failure_class{class=\"5\"} 1")) << m;
  EXPECT_EQ(m.find("nope"), std::string::npos);
  EXPECT_EQ(m.find("vek"), std::string::npos);
}

TEST_F(ProbeServerTest, RefusalsCarryStatusAndReason) {
  struct Case {
    std::string target;
    const char* status;
    const char* reason;
  };
  for (const Case& c : {
           Case{"/probe?target=http://a/", "400", "the parameter module is missing\n"},
           Case{"/probe?module=right&target=file:///etc/passwd", "400",
                "the target must be an http:// or https:// URL\n"},
           Case{"/probe?module=right&module=wrong&target=http://a/", "400",
                "the parameter module is given more than once\n"},
           Case{"/probe?module=right&target=http://a/%00x", "400",
                "the target holds a space or control character\n"},
           Case{"/elsewhere", "404", "not found: the endpoint serves /, /probe and /metrics\n"},
       }) {
    const Reply reply = Get(Port(), c.target);
    EXPECT_EQ(reply.head.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.target;
    EXPECT_EQ(reply.body, c.reason) << c.target;
  }
  const Reply timeout = Get(Port(), "/probe?module=right&target=" + S().Licence(),
                            "X-Prometheus-Scrape-Timeout-Seconds: soon\r\n");
  EXPECT_EQ(timeout.head.substr(0, 12), "HTTP/1.1 400");
}

TEST_F(ProbeServerTest, OwnMetricsCountProbes) {
  Get(Port(), "/probe?module=right&target=" + S().Licence());
  const Reply reply = Get(Port(), "/metrics");
  EXPECT_NE(reply.head.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(reply.body.find("proxytest_probe_probes_total{module=\"right\",result=\"success\"} "),
            std::string::npos)
      << reply.body;
  EXPECT_EQ(reply.body.find("proxytest_probe_probes_total{module=\"right\",result=\"success\"} 0"),
            std::string::npos)
      << reply.body;
  EXPECT_TRUE(Has(reply.body, "proxytest_probe_in_flight 0")) << reply.body;
  EXPECT_NE(reply.body.find("\nprocess_cpu_seconds_total "), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("\nprocess_resident_memory_bytes "), std::string::npos) << reply.body;
}

TEST_F(ProbeServerTest, OpenMetricsWhenAccepted) {
  const std::string accept =
      "Accept: application/openmetrics-text;version=1.0.0,text/plain;q=0.5\r\n";
  const Reply probe = Get(Port(), "/probe?module=right&target=" + S().Licence(), accept);
  EXPECT_NE(probe.head.find("Content-Type: application/openmetrics-text; version=1.0.0"),
            std::string::npos)
      << probe.head;
  EXPECT_TRUE(Has(probe.body, "probe_success 1")) << probe.body;
  EXPECT_EQ(probe.body.substr(probe.body.size() - 6), "# EOF\n");
  const Reply own = Get(Port(), "/metrics", accept);
  EXPECT_TRUE(Has(own.body, "# TYPE proxytest_probe_probes counter")) << own.body;
  EXPECT_TRUE(Has(own.body, "# TYPE process_cpu_seconds counter")) << own.body;
  EXPECT_EQ(own.body.substr(own.body.size() - 6), "# EOF\n");
  // Without Accept: the text format, whose counter family keeps its "_total".
  const Reply plain = Get(Port(), "/metrics");
  EXPECT_TRUE(Has(plain.body, "# TYPE proxytest_probe_probes_total counter")) << plain.body;
  EXPECT_EQ(plain.body.find("# EOF"), std::string::npos);
}

TEST_F(ProbeServerTest, PageListsModulesAndLastRunsWithoutSecrets) {
  const std::string target =
      "http://alice:pw0rd@127.0.0.1:" + std::to_string(S().nginx.Port()) + "/licence?<b>";
  Get(Port(), "/probe?module=wrong&target=" + target);
  const Reply page = Get(Port(), "/");
  EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos) << page.head;
  EXPECT_NE(page.body.find("<li>right: GET through http://127.0.0.1:"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<td>wrong</td><td>http://***@127.0.0.1:"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("/licence?&lt;b&gt;</td><td>failure</td><td>5</td>"), std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("pw0rd"), std::string::npos);
  EXPECT_EQ(page.body.find("nope"), std::string::npos);
}

// Prometheus keeps its connection from scrape to scrape: two requests on one connection are
// both answered on it. A request with a body is answered without reading it, and closed.
TEST_F(ProbeServerTest, ScrapesKeepTheirConnection) {
  const auto exchange = [](const std::string& requests) {
    Socket s;
    EXPECT_TRUE(s.Connect(Port()));
    send(s.fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    pollfd waiting{s.fd, POLLIN, 0};
    // Until the server closes or is silent for a second (it keeps a kept connection open).
    while (poll(&waiting, 1, 1000) == 1) {
      const ssize_t got = recv(s.fd, buffer, sizeof buffer, 0);
      if (got <= 0) return std::make_pair(all, true);
      all.append(buffer, static_cast<size_t>(got));
    }
    return std::make_pair(all, false);
  };
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto [kept, kept_closed] = exchange(get + get);
  EXPECT_EQ(kept.find("HTTP/1.1 200"), 0u) << kept;
  EXPECT_NE(kept.find("HTTP/1.1 200", 1), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Connection: close"), std::string::npos) << kept;
  EXPECT_FALSE(kept_closed);
  const auto [with_body, body_closed] =
      exchange("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx");
  EXPECT_EQ(with_body.find("HTTP/1.1 200"), 0u) << with_body;
  EXPECT_TRUE(body_closed);
}

TEST_F(ProbeServerTest, SlowClientIsCutOff) {
  Socket s;
  ASSERT_TRUE(s.Connect(Port()));
  const std::string partial = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  send(s.fd, partial.data(), partial.size(), MSG_NOSIGNAL);
  pollfd waiting{s.fd, POLLIN, 0};
  // The connection time-out is one second: well within five the server has closed.
  ASSERT_EQ(poll(&waiting, 1, 5000), 1);
  char byte;
  EXPECT_LE(recv(s.fd, &byte, 1, 0), 0);
}

TEST_F(ProbeServerTest, ProbesBeyondTheLimitAreAnswered503) {
  const std::string silent = "http://127.0.0.1:" + std::to_string(S().silent_port) + "/";
  Reply first;
  std::thread running([&] { first = Get(Port(), "/probe?module=silent&target=" + silent); });
  // Wait until the first probe runs.
  for (int i = 0; i < 200 && !Has(Get(Port(), "/metrics").body, "proxytest_probe_in_flight 1");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Reply second = Get(Port(), "/probe?module=right&target=" + S().Licence());
  running.join();
  EXPECT_EQ(second.head.substr(0, 12), "HTTP/1.1 503");
  EXPECT_EQ(second.body, "too many probes at once\n");
  // The first ran to its deadline and failed as a time-out.
  EXPECT_TRUE(Has(first.body, "probe_success 0")) << first.body;
  EXPECT_TRUE(Has(first.body, "proxytest_failure_class{class=\"8\"} 1")) << first.body;
}

}  // namespace
}  // namespace proxytest
