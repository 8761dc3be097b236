#include <cstdlib>

#include "app/settings.h"

namespace proxytest {

std::string UserSettingsPath() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && *config_home != '\0') {
    return std::string(config_home) + "/proxytest/settings.ini";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/proxytest/settings.ini";
  }
  return std::string();
}

std::string MachineSettingsPath() {
  return std::string();
}

}  // namespace proxytest
