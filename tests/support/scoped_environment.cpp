#include "tests/support/scoped_environment.h"

#include <cstdlib>

#include "tests/support/environment_variable.h"

namespace proxytest::test {

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      PutVariable(it->first, *it->second);
    } else {
      DropVariable(it->first);
    }
  }
}

void ScopedEnvironment::Save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Save(name);
  PutVariable(name, value);
}

void ScopedEnvironment::Unset(const std::string& name) {
  Save(name);
  DropVariable(name);
}

void ScopedEnvironment::ClearProxySettings(const std::string& empty_folder) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    Unset(name);
  }
  Set("XDG_CURRENT_DESKTOP", "KDE");
  Set("XDG_CONFIG_HOME", empty_folder);
}

}  // namespace proxytest::test
