#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace proxytest::test {

// Sets and removes environment variables for one test and puts the old values back on
// destruction, so a test that reads the process's environment sees only what it chose.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Removes every proxy variable curl reads and points the desktop settings at an empty folder
  // (KDE without a kioslaverc), so discovery finds only what the test sets.
  void ClearProxySettings(const std::string& empty_folder);

 private:
  void Save(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace proxytest::test
