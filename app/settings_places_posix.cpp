#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"

namespace proxytest {

namespace {

constexpr const char* kInFolder = "/proxytest/settings.ini";
// The machine's folder when XDG_CONFIG_DIRS names none.
constexpr const char* kDefaultConfigDirs = "/etc/xdg";

// The folder a variable names; relative ones count as unset, as the XDG base directories ask.
std::string AbsoluteFolder(std::string_view folder) {
  if (folder.empty() || folder[0] != '/') return std::string();
  return std::string(folder);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string UserSettingsPath() {
  const std::string config_home = AbsoluteFolder(Variable("XDG_CONFIG_HOME"));
  if (!config_home.empty()) return config_home + kInFolder;
  const std::string home = Variable("HOME");
  if (!home.empty()) return home + "/.config" + kInFolder;
  return std::string();
}

std::vector<std::string> MachineSettingsPaths() {
  std::string dirs = Variable("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = kDefaultConfigDirs;
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string folder = AbsoluteFolder(std::string_view(dirs).substr(start, colon - start));
    if (!folder.empty()) paths.push_back(folder + kInFolder);
    start = colon + 1;
  }
  return paths;
}

}  // namespace proxytest
