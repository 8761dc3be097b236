// /probe's query: every way it cannot be read is a 400 with its reason, a target outside the
// module's patterns a 403, and the deadline the nearer of the module's and the scrape's.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "probe/probe_query.h"

namespace proxytest {
namespace {

using TArgs = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, TProbeModule> Modules() {
  TProbeModule open;
  open.Name = "open";
  open.TimeoutMs = 5000;
  TProbeModule fenced;
  fenced.Name = "fenced";
  fenced.AllowedTargets = {"https://licence.example/*"};
  return {{"open", open}, {"fenced", fenced}};
}

struct RefusedCase {
  TArgs args;
  std::optional<std::string> scrape_timeout;
  int status;
  const char* reason;
};

class ProbeQueryRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(ProbeQueryRefusedTest, AnswersWithStatusAndReason) {
  const auto modules = Modules();
  try {
    ParseProbeQuery(GetParam().args, GetParam().scrape_timeout, modules);
    FAIL() << "accepted";
  } catch (const EProbeRefused& refused) {
    EXPECT_EQ(refused.Status, GetParam().status);
    EXPECT_EQ(std::string(refused.what()), GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeQueryRefusedTest,
    testing::Values(
        RefusedCase{{}, std::nullopt, 400, "the parameter module is missing"},
        RefusedCase{
            {{"target", "http://a/"}}, std::nullopt, 400, "the parameter module is missing"},
        RefusedCase{{{"module", "open"}}, std::nullopt, 400, "the parameter target is missing"},
        RefusedCase{{{"module", "open"}, {"target", ""}},
                    std::nullopt,
                    400,
                    "the parameter target is missing"},
        RefusedCase{{{"module", "nope"}, {"target", "http://a/"}},
                    std::nullopt,
                    400,
                    "unknown module nope"},
        RefusedCase{{{"module", "open"}, {"module", "open"}, {"target", "http://a/"}},
                    std::nullopt,
                    400,
                    "the parameter module is given more than once"},
        RefusedCase{{{"module", "open"}, {"target", "http://a/"}, {"debug", "true"}},
                    std::nullopt,
                    400,
                    "unknown parameter debug"},
        RefusedCase{{{"module", "open"}, {"target", "ftp://a/"}},
                    std::nullopt,
                    400,
                    "the target must be an http:// or https:// URL"},
        RefusedCase{{{"module", "open"}, {"target", "licence.example"}},
                    std::nullopt,
                    400,
                    "the target must be an http:// or https:// URL"},
        RefusedCase{{{"module", "open"}, {"target", "http:///x"}},
                    std::nullopt,
                    400,
                    "the target has no host"},
        RefusedCase{{{"module", "open"}, {"target", "http://a/\r\nHost: b"}},
                    std::nullopt,
                    400,
                    "the target holds a space or control character"},
        RefusedCase{{{"module", "open"}, {"target", "http://a/" + std::string(3000, 'x')}},
                    std::nullopt,
                    400,
                    "the target is too long"},
        RefusedCase{{{"module", "open"}, {"target", "http://a/"}},
                    "ten",
                    400,
                    "X-Prometheus-Scrape-Timeout-Seconds is no number of seconds: ten"},
        RefusedCase{{{"module", "open"}, {"target", "http://a/"}},
                    "-1",
                    400,
                    "X-Prometheus-Scrape-Timeout-Seconds is no number of seconds: -1"},
        RefusedCase{{{"module", "fenced"}, {"target", "http://intranet.local/"}},
                    std::nullopt,
                    403,
                    "the target is not among the allowed_targets of module fenced"}));

TEST(ProbeQueryTest, DeadlineIsTheNearerLimit) {
  const auto modules = Modules();
  const TArgs args = {{"module", "open"}, {"target", "http://a/"}};
  EXPECT_EQ(ParseProbeQuery(args, std::nullopt, modules).DeadlineMs, 5000);
  EXPECT_EQ(ParseProbeQuery(args, "10", modules).DeadlineMs, 5000);
  EXPECT_EQ(ParseProbeQuery(args, "3.5", modules).DeadlineMs, 3000);
  // A scrape time-out under the margin still leaves the probe a try.
  EXPECT_EQ(ParseProbeQuery(args, "0.2", modules).DeadlineMs, 100);
  const TProbeQuery fenced = ParseProbeQuery(
      {{"target", "https://licence.example/check"}, {"module", "fenced"}}, std::nullopt, modules);
  EXPECT_EQ(fenced.Module->Name, "fenced");
  EXPECT_EQ(fenced.Target, "https://licence.example/check");
}

}  // namespace
}  // namespace proxytest
