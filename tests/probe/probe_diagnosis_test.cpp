// Modules with diagnose: every hop checked on its own through squid with Basic (the right
// password, a wrong one, a port where nothing listens, https through the tunnel with and
// without the test CA), the verdict read back as metrics; and the verdict's reading without the
// network (valid_status_codes has the last word over the diagnosis's 2xx).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "probe/probe_diagnosis.h"
#include "probe/probe_module.h"
#include "probe/probe_run.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/shared_servers.h"
#include "tests/support/squid_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";

struct Servers {
  test::TestCa ca;
  test::SquidServer squid;
  test::NginxServer nginx;
  test::TempDir dir{"proxytest-probe-diagnosis"};
  test::RefusingPort refusing;
  std::map<std::string, TProbeModule> modules;

  Servers() {
    squid.RequireBasicAuth("vek", "qzx");
    squid.Start();
    nginx.AddBody("/licence", "ok");
    nginx.EnableTls(ca.ServerCert(), ca.ServerKey());
    nginx.Start();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(squid.Port());
    const std::string dead = "http://127.0.0.1:" + std::to_string(refusing.Port());
    const std::string right = dir.Write("right.pass", "qzx\n");
    const std::string wrong = dir.Write("wrong.pass", "nope\n");
    auto module = [](const std::string& name, const std::string& proxy_url,
                     const std::string& password_file, const std::string& more) {
      return "  " + name +
             ":\n    prober: http\n    timeout: 5s\n    http:\n      diagnose: true\n" +
             "      proxy_url: " + proxy_url + "\n      proxy_user: vek\n" +
             "      proxy_password_file: " + password_file + "\n" + more;
    };
    modules =
        ParseProbeModules("modules:\n" + module("right", proxy, right, "") +
                              module("wrong", proxy, wrong, "") + module("dead", dead, right, "") +
                              module("right_tls", proxy, right,
                                     "      tls_config:\n        ca_file: " + ca.CaCert() + "\n"),
                          "probe.yml");
  }

  std::string Licence() const {
    return "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/licence";
  }
  std::string TlsLicence() const {
    return "https://localhost:" + std::to_string(nginx.TlsPort()) + "/licence";
  }
};

class ProbeDiagnosisTest : public test::TSharedServersTest<Servers> {};

bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(ProbeDiagnosisTest, EachHopOfTheVerdictIsAMetric) {
  struct Case {
    std::string module;
    std::string target;
    std::string success;
    std::vector<std::string> lines;   // each a whole line of the text
    std::vector<std::string> absent;  // hops the verdict did not reach
  };
  test::RequireProgram("/usr/bin/promtool");
  const std::string ok = "proxytest_hop_success{hop=\"";
  for (const Case& c : std::vector<Case>{
           {"right",
            S().Licence(),
            "1",
            {ok + "proxy_source\"} 1", ok + "connect\"} 1", ok + "speaks_http\"} 1",
             ok + "proxy_auth\"} 1", ok + "reply\"} 1", "probe_http_status_code 200",
             "probe_http_version 1.1", "proxytest_proxy_auth_scheme{scheme=\"Basic\"} 1",
             "proxytest_failure_class{class=\"0\"} 1"},
            {"connect_tunnel", "tls"}},
           {"wrong",
            S().Licence(),
            "0",
            {ok + "connect\"} 1", ok + "speaks_http\"} 1", ok + "proxy_auth\"} 0",
             "proxytest_failure_class{class=\"5\"} 1"},
            {"reply"}},
           {"dead",
            S().Licence(),
            "0",
            {ok + "connect\"} 0", "proxytest_failure_class{class=\"3\"} 1"},
            {"speaks_http", "proxy_auth", "reply"}},
           {"right_tls",
            S().TlsLicence(),
            "1",
            {ok + "proxy_auth\"} 1", ok + "connect_tunnel\"} 1", ok + "tls\"} 1", ok + "reply\"} 1",
             "probe_tls_version_info{version=\"TLS 1.3\"} 1",
             "proxytest_failure_class{class=\"0\"} 1"},
            {}},
           // Without the test CA the origin's certificate is refused: the TLS hop, class 7.
           // The diagnosis still looks at the reply behind it, which is a hop of its own.
           {"right",
            S().TlsLicence(),
            "0",
            {ok + "connect_tunnel\"} 1", ok + "tls\"} 0", "proxytest_failure_class{class=\"7\"} 1"},
            {}},
       }) {
    TSettings settings;
    settings.AccessToken = kToken;
    const std::string m =
        ProbeMetricsText(RunProbe(settings, S().modules.at(c.module), c.target, 5000));
    const std::string at = c.module + " " + c.target + "\n" + m;
    EXPECT_TRUE(Has(m, "probe_success " + c.success)) << at;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(Has(m, line)) << line << "\n" << at;
    for (const std::string& hop : c.absent)
      EXPECT_EQ(m.find("{hop=\"" + hop + "\"}"), std::string::npos) << hop << "\n" << at;
    // Each hop that ran has its time.
    EXPECT_NE(m.find("\nproxytest_hop_duration_seconds{hop=\"connect\"} "), std::string::npos)
        << at;
    EXPECT_EQ(m.find("qzx"), std::string::npos) << at;
    EXPECT_EQ(m.find("nope"), std::string::npos) << at;
    // promtool, Prometheus's own checker, reads the exposition and lints the names.
    const test::CommandResult check =
        test::RunCommand({"/usr/bin/promtool", "check", "metrics"}, m);
    EXPECT_EQ(check.exitCode, 0) << check.output << at;
  }
}

TEST(ProbeDiagnosisVerdictTest, ValidStatusCodesHaveTheLastWord) {
  TCheckResult connect;
  connect.Step = dsTcpConnect;
  connect.Outcome = coOk;
  connect.Milliseconds = 12;
  TCheckResult reply;
  reply.Step = dsServiceReply;
  reply.AddFact("reply", "HTTP/1.1 404 Not Found");
  reply.Outcome = coFailed;
  TDiagnosis diagnosis;
  diagnosis.Checks = {connect, reply};
  struct Case {
    std::vector<int> valid;
    int reply_status;  // the status line's code
    bool reply_ok;     // the diagnosis's judgement of it
    bool success;
    TFailureClass failure_class;
  };
  for (const Case& c : {
           Case{{}, 404, false, false, fcErrorStatus},
           Case{{404}, 404, false, true, fcNone},
           Case{{204}, 200, true, false, fcErrorStatus},
           Case{{200, 204}, 200, true, true, fcNone},
       }) {
    diagnosis.Checks[1].Facts = {{"reply", "HTTP/1.1 " + std::to_string(c.reply_status) + " X"}};
    diagnosis.Checks[1].Outcome = c.reply_ok ? coOk : coFailed;
    TProbeModule module;
    module.ValidStatusCodes = c.valid;
    TProbeResult result;
    NoteDiagnosis(diagnosis, module, result);
    EXPECT_EQ(result.Success, c.success) << c.reply_status;
    EXPECT_EQ(result.FailureClass, c.failure_class) << c.reply_status;
    EXPECT_EQ(result.StatusCode, c.reply_status);
    EXPECT_EQ(result.Hops.at("reply"), c.success) << c.reply_status;
    EXPECT_DOUBLE_EQ(result.HopSeconds.at("connect"), 0.012);
  }
}

}  // namespace
}  // namespace proxytest
