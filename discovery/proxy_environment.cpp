#include "discovery/proxy_environment.h"

#include <cstdlib>
#include <vector>

#include "discovery/no_proxy.h"
#include "platform/text.h"

namespace proxytest {

namespace {

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The first of the names that is set to a non-empty value.
std::optional<std::pair<std::string, std::string>> FirstSet(const std::vector<std::string>& names,
                                                            const TEnvironmentLookup& environment) {
  for (const std::string& name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !platform::Trim(*value).empty())
      return std::make_pair(name, platform::Trim(*value));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<TProxyFinding> ProxyFromEnvironment(const std::string& scheme,
                                                  const std::string& host, int32_t port,
                                                  const TEnvironmentLookup& environment) {
  std::string lower = platform::LowerCase(scheme);
  std::vector<std::string> names = {lower + "_proxy"};
  if (lower != "http") names.push_back(UpperCase(lower) + "_PROXY");
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  std::optional<std::pair<std::string, std::string>> proxy = FirstSet(names, environment);
  if (!proxy) return std::nullopt;

  TProxyFinding finding;
  finding.Source = "environment variable " + proxy->first;
  if (auto no_proxy = FirstSet({"no_proxy", "NO_PROXY"}, environment)) {
    if (auto entry = MatchNoProxy(no_proxy->second, host, port)) {
      finding.Source = "environment variable " + no_proxy->first;
      finding.Reason = "the host matches its entry \"" + *entry + "\"";
      finding.Candidates.push_back(TProxyCandidate{});
      return finding;
    }
  }
  finding.Reason = proxy->first.rfind("all_proxy", 0) == 0 || proxy->first == "ALL_PROXY"
                       ? "it applies to every scheme and no " + lower + " variable is set"
                       : "it applies to " + lower + " URLs";
  finding.Candidates.push_back(ParseProxyValue(proxy->second, finding.Source));
  return finding;
}

}  // namespace proxytest
