// proxytest-probe's command line and start-up: the exporters' options, and the statuses of a
// bad command line (2) and of settings or modules that cannot be used (78).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "probe/probe_program.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

TEST(ProbeProgramTest, ReadsTheExportersOptions) {
  const TProbeOptions defaults = ParseProbeOptions({"--config.file", "probe.yml"});
  EXPECT_EQ(defaults.ConfigFile, "probe.yml");
  EXPECT_EQ(defaults.ListenHost, "127.0.0.1");
  EXPECT_EQ(defaults.ListenPort, 9125);
  const TProbeOptions given = ParseProbeOptions(
      {"--config.file=p.yml", "--web.listen-address=127.0.0.9:9200", "--web.config.file", "w.yml"});
  EXPECT_EQ(given.ListenHost, "127.0.0.9");
  EXPECT_EQ(given.ListenPort, 9200);
  EXPECT_EQ(given.WebConfigFile.value_or(""), "w.yml");
  EXPECT_EQ(ParseProbeOptions({"--config.file=p.yml", "--web.listen-address=:9200"}).ListenHost,
            "0.0.0.0");
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {},
           {"--config.file"},
           {"--config.file=p.yml", "--web.listen-address=127.0.0.1"},
           {"--config.file=p.yml", "--web.listen-address=127.0.0.1:http"},
           {"--config.file=p.yml", "--web.listen-address=127.0.0.1:70000"},
           {"--config.file=p.yml", "--verbose"}}) {
    EXPECT_THROW(ParseProbeOptions(bad), EProbeUsageError) << testing::PrintToString(bad);
  }
}

TEST(ProbeProgramTest, UnusableFilesExitWith78AndTheirPlace) {
  test::TempDir dir{"proxytest-probe-program"};
  const std::string settings =
      dir.Write("settings.ini",
                "[proxytest]\nAccessToken=7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4\n"
                "DefaultProxyPassword=\n");
  const std::string modules =
      dir.Write("probe.yml", "modules:\n  a:\n    prober: http\n    htp: {}\n");
  std::ostringstream out, err;
  EXPECT_EQ(RunProbeProgram({"--config.file", modules, "--settings", settings}, out, err), 78);
  EXPECT_EQ(err.str(), "proxytest-probe: " + modules + ":4: unknown key \"htp\" in module a\n");

  const std::string good = dir.Write("good.yml", "modules:\n  a:\n    prober: http\n");
  const std::string web = dir.Write("web.yml", "basic_auth_users:\n  a: plain\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(
      RunProbeProgram({"--config.file", good, "--settings", settings, "--web.config.file", web},
                      out2, err2),
      78);
  EXPECT_EQ(err2.str(), "proxytest-probe: " + web + ":2: the password of a is no bcrypt hash\n");

  std::ostringstream out3, err3;
  EXPECT_EQ(
      RunProbeProgram({"--config.file", good, "--settings", settings + ".missing"}, out3, err3),
      78);
  EXPECT_EQ(err3.str().rfind("proxytest-probe: ", 0), 0u);
}

TEST(ProbeProgramTest, BadCommandLineExitsWith2) {
  std::ostringstream out, err;
  EXPECT_EQ(RunProbeProgram({"--listen", "x"}, out, err), 2);
  EXPECT_EQ(err.str().rfind("proxytest-probe: unknown option --listen\n\nUsage:", 0), 0u)
      << err.str();
}

}  // namespace
}  // namespace proxytest
