#include <windows.h>

#include "platform/executable_path.h"

namespace proxytest::platform {

const char kPathDelimiter[] = "\\";

// The "ANSI" name, as every text of the program is (UTF-8 where the program's manifest makes it
// the process's code page); MAX_PATH is doubled until it fits.
std::string ExecutableDirectory() {
  std::string path(MAX_PATH, '\0');
  while (true) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace proxytest::platform
