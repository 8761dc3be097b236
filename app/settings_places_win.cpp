#include <cstdlib>

#include "app/settings.h"

namespace proxytest {

namespace {

std::string InFolderOf(const char* variable) {
  const char* folder = std::getenv(variable);
  if (folder == nullptr || *folder == '\0') return std::string();
  return std::string(folder) + "\\proxytest\\settings.ini";
}

}  // namespace

// The roaming application data of the user (%APPDATA%, as C:\Users\NAME\AppData\Roaming).
std::string UserSettingsPath() {
  return InFolderOf("APPDATA");
}

// The machine's application data (%ProgramData%, as C:\ProgramData), where deployment tools put
// a company's settings for every user.
std::vector<std::string> MachineSettingsPaths() {
  std::string path = InFolderOf("ProgramData");
  if (path.empty()) return {};
  return {path};
}

}  // namespace proxytest
