#include "discovery/pac_script.h"

#include <gtest/gtest.h>

#include "discovery/bounded_run.h"

namespace proxytest {
namespace {

struct RunEndCase {
  TChildResult result;
  std::string fate;
  TPacFault fault;
  std::string message;
};

// How a bounded run's end reads, the same from either evaluator but for the fate of a run that
// outlived its limit.
TEST(PacRunAnswerTest, EachEndOfTheRunIsAnAnswerOrANamedFault) {
  EXPECT_EQ(PacRunAnswer({coAnswered, 0, "PROXY p:3128; DIRECT"}, "f.pac", 300, "stopped"),
            "PROXY p:3128; DIRECT");
  const RunEndCase cases[] = {
      {{coFailed, pfAnswer, "PAC: no way in the answer"},
       "stopped",
       pfAnswer,
       "PAC: no way in the answer"},
      {{coTimedOut, 0, ""},
       "stopped",
       pfTimeout,
       "PAC: f.pac did not answer within 300 ms; its FindProxyForURL was stopped"},
      {{coTimedOut, 0, ""},
       "left behind",
       pfTimeout,
       "PAC: f.pac did not answer within 300 ms; its FindProxyForURL was left behind"},
      {{coCrashed, 0, "ended by signal 11"},
       "stopped",
       pfScript,
       "PAC: the run of f.pac ended by signal 11"},
  };
  for (const RunEndCase& c : cases) {
    try {
      PacRunAnswer(c.result, "f.pac", 300, c.fate);
      ADD_FAILURE() << c.message << ": no fault";
    } catch (const EPacScriptError& error) {
      EXPECT_EQ(error.Fault, c.fault) << c.message;
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace proxytest
