#include "discovery/pac_script.h"

#include "discovery/bounded_run.h"

namespace proxytest {

std::string PacRunAnswer(const TChildResult& result, const std::string& name, int32_t limit_ms,
                         const std::string& fate) {
  switch (result.Outcome) {
    case coAnswered:
      return result.Text;
    case coFailed:
      throw EPacScriptError(result.Text, static_cast<TPacFault>(result.Code));
    case coTimedOut:
      throw EPacScriptError("PAC: " + name + " did not answer within " + std::to_string(limit_ms) +
                                " ms; its FindProxyForURL was " + fate,
                            pfTimeout);
    case coCrashed:
      break;
  }
  throw EPacScriptError("PAC: the run of " + name + " " + result.Text, pfScript);
}

}  // namespace proxytest
