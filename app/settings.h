#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/exception.h"

namespace proxytest {

// Defaults of the window's edits when the settings name none. Nothing ever contacts them on its
// own: a user replaces them, and tests always point the program at loopback.
inline constexpr const char* kDefaultServiceUrl =
    "http://servicos.vek.example/services/ws_vek/licenca_vek.php";
inline constexpr const char* kDefaultProxyServer = "192.168.0.1";
inline constexpr const char* kDefaultProxyPort = "3128";
inline constexpr const char* kDefaultProxyUser = "vek";
// Time-outs when the settings name none: long enough for a slow proxy, short enough that a
// silent one is reported.
inline constexpr int32_t kDefaultConnectTimeoutMs = 20000;
inline constexpr int32_t kDefaultReadTimeoutMs = 30000;
// The whole call: a peer that sends a byte now and then must not hold a click for ever.
inline constexpr int32_t kDefaultTotalTimeoutMs = 60000;

// A settings file that cannot be found or read, or one the program cannot use: an unknown key,
// a line that is not key=value, a section other than [proxytest], a key given twice, a value of
// the wrong kind or a missing required key. The message starts with "file:line: " (or "file: "
// when no single line is at fault) so the user can go straight to the line.
class ESettingsError : public EException {
 public:
  using EException::EException;
};

// Values supplied with the program rather than typed by the user. The file is an INI file with
// one [proxytest] section; AccessToken and DefaultProxyPassword are required, the other keys
// fall back to the window's own defaults. The keys themselves are listed in settings.cpp.
struct TSettings {
  std::string AccessToken;
  std::string DefaultProxyPassword;
  std::string Url = kDefaultServiceUrl;
  std::string ProxyServer = kDefaultProxyServer;
  // Kept as text, as the edit starts with it; the file's value is checked to be a port number.
  std::string ProxyPort = kDefaultProxyPort;
  std::string ProxyUser = kDefaultProxyUser;
  // A PAC file (URL or path) that ProxyServer=auto consults after the environment and the
  // desktop's settings; empty for none.
  std::string PacUrl;
  // Milliseconds; 0 waits without limit. Finite by default, so a proxy that accepts and stays
  // silent cannot hold a click for ever.
  int32_t ConnectTimeout = kDefaultConnectTimeoutMs;
  int32_t ReadTimeout = kDefaultReadTimeoutMs;
  // The whole call, from the name's lookup to the body's last byte, redirects and
  // authentication rounds included.
  int32_t TotalTimeout = kDefaultTotalTimeoutMs;
  // PEM file of certificates trusted in addition to the system's; empty for none.
  std::string CaFile;
  // The files the values came from, in the order they were read (a later one's keys replace an
  // earlier one's), and the same as one text for messages.
  std::vector<std::string> SourceFiles;
  std::string SourceFile;
};

// What a key's value must be.
enum TSettingKind {
  skText,          // anything, kept as written (trimmed)
  skAccessToken,   // 32 lower-case hexadecimal digits
  skMilliseconds,  // a non-negative 32-bit count of milliseconds
  skPortNumber,    // 1..65535, kept as text
};

// One known key: its name (matched without regard to case), what its value must be, whether a
// file must give it, whether it is a secret (never shown in clear), and where it is stored.
struct TSettingKey {
  const char* Name;
  TSettingKind Kind;
  bool Required;
  bool Secret;
  std::variant<std::string TSettings::*, int32_t TSettings::*> Field;
};

// Every key the program knows, in the order they are shown.
const std::vector<TSettingKey>& SettingKeys();

// Parses INI text. Blank lines and lines starting with ";" or "#" are skipped; keys before any
// section header count as [proxytest]. Raises ESettingsError naming `source` and the line.
TSettings ParseSettings(std::string_view text, const std::string& source);
// Reads and parses one file; raises ESettingsError when it cannot be read.
TSettings LoadSettingsFile(const std::string& path);
// Reads the files in order, key by key: a key one file gives replaces the value of the files
// before it, and a key none gives keeps its default. Each file is checked as LoadSettingsFile
// checks it, except that a required key may come from any of them.
TSettings LoadSettingsFiles(const std::vector<std::string>& paths);

// The values in use as "Key=value" lines, one per known key in the table's order, the secrets
// masked as "****" (an empty secret stays empty, so one can see that it is unset).
std::string SettingsText(const TSettings& settings);

// The per-user file: $XDG_CONFIG_HOME/proxytest/settings.ini, else
// ~/.config/proxytest/settings.ini (on Windows %APPDATA%\proxytest\settings.ini); empty when
// the variables are not set.
std::string UserSettingsPath();
// The machine's files an administrator deploys for every user, the strongest first: on Linux
// proxytest/settings.ini in each folder of $XDG_CONFIG_DIRS (default /etc/xdg), on Windows
// %ProgramData%\proxytest\settings.ini.
std::vector<std::string> MachineSettingsPaths();
// The file shipped with the program: beside the executable, then the installed copy, then the
// copy in the source tree. Empty when none exists.
std::string ShippedSettingsPath();
// The files that exist, in the order they are read: the shipped one, the machine's (the
// weakest first), the user's. Raises ESettingsError when there is none.
std::vector<std::string> SettingsFiles();
// LoadSettingsFiles(SettingsFiles()).
TSettings LoadSettings();

}  // namespace proxytest
