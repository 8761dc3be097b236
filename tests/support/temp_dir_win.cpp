#include <windows.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace proxytest::test {

namespace {

constexpr int kNameAttempts = 100;

using TUnixFileName = char*(CDECL*)(const wchar_t*);

// Under Wine, the folders are shared with the Linux servers the tests start, which read the
// files the tests write and are given paths inside them, also within configuration files.
// So a folder is made under the Unix /tmp and named by its Unix path: a Windows program reads
// "/tmp/x" on its current drive, which is Wine's Z:, the Unix root, when the test runs from a
// Unix folder (as CTest runs it). The base is "" elsewhere, or when the current drive is another.
std::string WineSharedBase() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto unixName = reinterpret_cast<TUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unixName == nullptr) return "";
  char* tmp = unixName(L"\\tmp");
  const bool shared = tmp != nullptr && std::string(tmp) == "/tmp";
  if (tmp != nullptr) HeapFree(GetProcessHeap(), 0, tmp);
  if (!shared) throw FixtureError("under Wine the tests run from a Unix folder (drive Z:)");
  return "/tmp";
}

}  // namespace

// Under the user's temporary folder (GetTempPathW), or Wine's shared /tmp, with a random
// suffix: Windows has no mkdtemp, and creating the folder tells a free name from a taken one.
TempDir::TempDir(const std::string& prefix) {
  const std::string shared = WineSharedBase();
  const std::filesystem::path base =
      shared.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(shared);
  std::mt19937 pick(std::random_device{}() ^ GetCurrentProcessId());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = prefix + "-" + std::to_string(pick() % 1000000000u);
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = shared.empty() ? (base / name).string() : shared + "/" + name;
      return;
    }
    if (error)
      throw FixtureError("cannot create " + (base / name).string() + ": " + error.message());
  }
  throw FixtureError("no free folder name under " + base.string());
}

// The folder is a Unix one under Wine (above), handed over as on Linux.
void TempDir::GiveTo(const std::string& userName) const {
  RunChecked({"/bin/chown", userName + ":", path_});
  RunChecked({"/bin/chmod", "755", path_});
}

}  // namespace proxytest::test
