#include <filesystem>

#include "platform/executable_path.h"

namespace proxytest::platform {

const char kPathDelimiter[] = "/";

std::string ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

}  // namespace proxytest::platform
