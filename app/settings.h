#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace proxytest {

// Defaults of the window's edits when the settings name none. Nothing ever contacts them on its
// own: a user replaces them, and tests always point the program at loopback.
inline constexpr const char* kDefaultServiceUrl =
    "http://servicos.vek.example/services/ws_vek/licenca_vek.php";
inline constexpr const char* kDefaultProxyServer = "192.168.0.1";
inline constexpr const char* kDefaultProxyPort = "3128";
inline constexpr const char* kDefaultProxyUser = "vek";

// A settings file that cannot be found or read, or one with a missing or malformed value.
class ESettingsError : public EException {
 public:
  using EException::EException;
};

// Values supplied with the program rather than typed by the user. The file is an INI file with
// a [proxytest] section; AccessToken and DefaultProxyPassword are required, the other keys
// fall back to the window's own defaults.
struct TSettings {
  std::string AccessToken;
  std::string DefaultProxyPassword;
  std::string Url = kDefaultServiceUrl;
  std::string ProxyServer = kDefaultProxyServer;
  // Kept as text: the click converts it as it converts whatever the user types.
  std::string ProxyPort = kDefaultProxyPort;
  std::string ProxyUser = kDefaultProxyUser;
  // Milliseconds; 0 waits without limit.
  int32_t ReadTimeout = 0;
  // The file the values came from, for messages.
  std::string SourceFile;
};

// Parses INI text. Keys compare without regard to case; keys outside [proxytest] and comment
// lines (";" or "#") are ignored. Raises ESettingsError naming `source` on a bad value.
TSettings ParseSettings(std::string_view text, const std::string& source);
// Reads and parses one file; raises ESettingsError when it cannot be read.
TSettings LoadSettingsFile(const std::string& path);

// $XDG_CONFIG_HOME/proxytest/settings.ini, else ~/.config/proxytest/settings.ini; empty when
// neither variable is set.
std::string UserSettingsPath();
// The file shipped with the program: beside the executable, then the installed copy, then the
// copy in the source tree. Empty when none exists.
std::string ShippedSettingsPath();
// The per-user file when it exists, otherwise the shipped one; raises ESettingsError when
// there is neither.
std::string FindSettingsFile();
// LoadSettingsFile(FindSettingsFile()).
TSettings LoadSettings();

}  // namespace proxytest
