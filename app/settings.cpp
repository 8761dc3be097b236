#include "app/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/string_list.h"
#include "platform/text.h"

namespace proxytest {

namespace {

constexpr const char* kSection = "proxytest";
constexpr const char* kFileName = "settings.ini";
// The token is 128 bits written in lower-case hexadecimal.
constexpr size_t kAccessTokenLength = 32;

bool IsAccessToken(std::string_view token) {
  if (token.size() != kAccessTokenLength) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

[[noreturn]] void Fail(const std::string& source, const std::string& what) {
  throw ESettingsError(source + ": " + what);
}

void StoreValue(TSettings& settings, const std::string& key, const std::string& value,
                const std::string& source) {
  using platform::SameText;
  if (SameText(key, "AccessToken")) {
    if (!IsAccessToken(value)) Fail(source, "AccessToken must be 32 lower-case hexadecimal digits");
    settings.AccessToken = value;
  } else if (SameText(key, "DefaultProxyPassword")) {
    settings.DefaultProxyPassword = value;
  } else if (SameText(key, "Url")) {
    settings.Url = value;
  } else if (SameText(key, "ProxyServer")) {
    settings.ProxyServer = value;
  } else if (SameText(key, "ProxyPort")) {
    settings.ProxyPort = value;
  } else if (SameText(key, "ProxyUser")) {
    settings.ProxyUser = value;
  } else if (SameText(key, "ReadTimeout")) {
    std::optional<int32_t> timeout = platform::TryStrToInt(value);
    if (!timeout || *timeout < 0) Fail(source, "ReadTimeout must be a number of milliseconds");
    settings.ReadTimeout = *timeout;
  }
}

bool IsFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::string ExecutableDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

}  // namespace

TSettings ParseSettings(std::string_view text, const std::string& source) {
  TSettings settings;
  settings.SourceFile = source;
  platform::TStringList lines;
  lines.SetText(text);
  bool in_section = true;  // keys before any section header count as ours
  bool has_token = false;
  bool has_password = false;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    std::string line = platform::Trim(lines[i]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      in_section = platform::SameText(platform::Trim(line.substr(1, line.size() - 2)), kSection);
      continue;
    }
    size_t equals = line.find('=');
    if (!in_section || equals == std::string::npos) continue;
    std::string key = platform::Trim(line.substr(0, equals));
    std::string value = platform::Trim(line.substr(equals + 1));
    StoreValue(settings, key, value, source);
    has_token = has_token || platform::SameText(key, "AccessToken");
    has_password = has_password || platform::SameText(key, "DefaultProxyPassword");
  }
  if (!has_token) Fail(source, "AccessToken is missing");
  if (!has_password) Fail(source, "DefaultProxyPassword is missing");
  return settings;
}

TSettings LoadSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ESettingsError("Cannot read the settings file " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return ParseSettings(text.str(), path);
}

std::string UserSettingsPath() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && *config_home != '\0') {
    return std::string(config_home) + "/proxytest/" + kFileName;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/proxytest/" + kFileName;
  }
  return std::string();
}

std::string ShippedSettingsPath() {
  std::string beside = ExecutableDirectory();
  if (!beside.empty() && IsFile(beside + "/" + kFileName)) return beside + "/" + kFileName;
#ifdef PROXYTEST_DEFAULT_SETTINGS
  if (IsFile(PROXYTEST_DEFAULT_SETTINGS)) return PROXYTEST_DEFAULT_SETTINGS;
#endif
#ifdef PROXYTEST_SOURCE_SETTINGS
  if (IsFile(PROXYTEST_SOURCE_SETTINGS)) return PROXYTEST_SOURCE_SETTINGS;
#endif
  return std::string();
}

std::string FindSettingsFile() {
  std::string user = UserSettingsPath();
  if (IsFile(user)) return user;
  std::string shipped = ShippedSettingsPath();
  if (shipped.empty()) throw ESettingsError("No settings file found (looked for " + user + ")");
  return shipped;
}

TSettings LoadSettings() {
  return LoadSettingsFile(FindSettingsFile());
}

}  // namespace proxytest
