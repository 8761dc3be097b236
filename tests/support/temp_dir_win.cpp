#include <windows.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

namespace {

constexpr int kNameAttempts = 100;

}  // namespace

// Under the user's temporary folder (GetTempPathW), with a random suffix: Windows has no
// mkdtemp, and creating the folder is what tells a free name from a taken one.
TempDir::TempDir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::mt19937 pick(std::random_device{}() ^ GetCurrentProcessId());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = prefix + "-" + std::to_string(pick() % 1000000000u);
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = (base / name).string();
      return;
    }
    if (error)
      throw FixtureError("cannot create " + (base / name).string() + ": " + error.message());
  }
  throw FixtureError("no free folder name under " + base.string());
}

void TempDir::GiveTo(const std::string& userName) const {
  throw FixtureError("cannot hand " + path_ + " to " + userName +
                     ": the Windows run starts no server that drops its rights");
}

}  // namespace proxytest::test
