#include "app/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>

#include "platform/executable_path.h"
#include "platform/string_list.h"
#include "platform/text.h"

namespace proxytest {

namespace {

constexpr const char* kSection = "proxytest";
constexpr const char* kFileName = "settings.ini";
// The token is 128 bits written in lower-case hexadecimal.
constexpr size_t kAccessTokenLength = 32;
constexpr uint32_t kMaxPort = 65535;
// Far more than any URL, path or secret the program takes; a value past it is a mistake (a file
// pasted in), and holding it would cost its size many times over.
constexpr size_t kMaxSettingValueBytes = 8192;
// A file of every key at its longest and comments beside them is far shorter.
constexpr std::streamsize kMaxSettingsFileBytes = 1024 * 1024;
// Editors on other systems start UTF-8 files with a byte order mark.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A misspelt key this close to a known one is answered with the known one.
constexpr size_t kSuggestionDistance = 2;
constexpr const char* kMask = "****";

// Upper-case digits are refused too, so a token typed as "AB12..." fails even at the right length.
bool IsAccessToken(std::string_view token) {
  if (token.size() != kAccessTokenLength) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Digits only (no sign, no hexadecimal form) that fit `limit`.
std::optional<uint32_t> DecimalNumber(std::string_view text, uint32_t limit) {
  uint32_t number = 0;
  const char* end = text.data() + text.size();
  // For an unsigned number from_chars takes neither a sign nor leading blanks, and it stops at the
  // first character that is no digit.
  auto [stop, error] = std::from_chars(text.data(), end, number);
  // Each test catches a different input: "80a" stops before the end, 4294967296 overflows 32 bits
  // and sets the error, and 70000 parses but exceeds a limit of 65535. Leading zeros pass, so
  // "080" is 80.
  if (text.empty() || error != std::errc() || stop != end || number > limit) return std::nullopt;
  return number;
}

// Whether `value` is of `kind`; what it must be otherwise.
std::optional<std::string> KindMismatch(TSettingKind kind, std::string_view value) {
  // An empty result means that the value fits. The texts continue a sentence that ParseSettings
  // begins with the key's name, as in "ProxyPort must be a port number from 1 to 65535".
  switch (kind) {
    case skText:
      return std::nullopt;
    case skAccessToken:
      if (IsAccessToken(value)) return std::nullopt;
      return "must be 32 lower-case hexadecimal digits";
    case skMilliseconds:
      if (DecimalNumber(value, std::numeric_limits<int32_t>::max())) return std::nullopt;
      return "must be a number of milliseconds";
    case skPortNumber:
      // DecimalNumber has only an upper limit, so 0 has to be excluded here.
      if (std::optional<uint32_t> port = DecimalNumber(value, kMaxPort); port && *port > 0) {
        return std::nullopt;
      }
      return "must be a port number from 1 to 65535";
  }
  return "has a kind this program does not know";
}

// Edit distance without regard to case, for the suggestion on an unknown key.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough: after round i, row[j] is the distance between
  // the first i characters of a and the first j of b. Before the first round that is j, the cost
  // of inserting j characters.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's row[j - 1], which the inner loop has overwritten by the time
    // row[j] needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      bool same = platform::UpperChar(a[i - 1]) == platform::UpperChar(b[j - 1]);
      // The cheapest of dropping a character of a, inserting one of b, or replacing one, which is
      // free when the two match. "ProxyPrt" against "ProxyPort" comes to 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Suggestion(std::string_view key) {
  const TSettingKey* nearest = nullptr;
  // Starting one above the limit means a key at distance 3 or more is not picked. The strict
  // comparison below keeps the earlier row on a tie.
  size_t best = kSuggestionDistance + 1;
  for (const TSettingKey& known : SettingKeys()) {
    size_t distance = Distance(key, known.Name);
    if (distance < best) best = distance, nearest = &known;
  }
  if (nearest == nullptr) return std::string();
  return std::string(" (did you mean \"") + nearest->Name + "\"?)";
}

// The result points into the table itself, not at a copy; ParseSettings relies on that to work out
// the row's index.
const TSettingKey* FindKey(std::string_view name) {
  for (const TSettingKey& key : SettingKeys()) {
    if (platform::SameText(key.Name, name)) return &key;
  }
  return nullptr;
}

[[noreturn]] void Fail(const std::string& source, const std::string& what) {
  throw ESettingsError(source + ": " + what);
}

// Being noreturn, it lets ParseSettings use what it has just checked, such as a key that is not
// null, without an else branch.
[[noreturn]] void FailAt(const std::string& source, int32_t line, const std::string& what) {
  throw ESettingsError(source + ":" + std::to_string(line) + ": " + what);
}

std::string TooLong(std::string_view what) {
  return std::string(what) + " is longer than " + std::to_string(kMaxSettingValueBytes) + " bytes";
}

// A line too long to be read as a setting: its key named when it has a known one.
[[noreturn]] void FailTooLongLine(const std::string& source, int32_t line, std::string_view text) {
  const size_t equals = text.substr(0, kMaxSettingValueBytes).find('=');
  const TSettingKey* key = equals == std::string_view::npos
                               ? nullptr
                               : FindKey(platform::Trim(std::string(text.substr(0, equals))));
  FailAt(source, line, TooLong(key != nullptr ? key->Name : "the line"));
}

// A file past kMaxSettingsFileBytes is not read whole: the first line too long for a setting
// is named, else the file's size.
[[noreturn]] void FailTooLongFile(std::istream& file, const std::string& source) {
  file.clear();
  file.seekg(0);
  std::string line;
  for (int32_t number = 1; std::getline(file, line); ++number) {
    if (line.size() > kMaxSettingValueBytes) FailTooLongLine(source, number, line);
  }
  Fail(source, "the file is longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
}

// The value must already have passed KindMismatch for this key, because the number branch
// dereferences the parsed result untested.
void Store(TSettings& settings, const TSettingKey& key, const std::string& value) {
  std::visit(
      [&](auto member) {
        using TValue = std::remove_reference_t<decltype(settings.*member)>;
        // The type of the member decides the conversion, not the kind: ProxyPort is a string
        // member, so its checked number is stored as text. A row with an int32_t member therefore
        // needs a kind that guarantees a number in that range.
        if constexpr (std::is_same_v<TValue, int32_t>) {
          settings.*member =
              static_cast<int32_t>(*DecimalNumber(value, std::numeric_limits<int32_t>::max()));
        } else {
          settings.*member = value;
        }
      },
      key.Field);
}

std::string ValueText(const TSettings& settings, const TSettingKey& key) {
  return std::visit(
      [&](auto member) -> std::string {
        using TValue = std::remove_cvref_t<decltype(settings.*member)>;
        // The settings are const here, so the member's type is const as well until remove_cvref_t
        // strips it; otherwise this comparison would not match int32_t.
        if constexpr (std::is_same_v<TValue, int32_t>) {
          return std::to_string(settings.*member);
        } else {
          return settings.*member;
        }
      },
      key.Field);
}

// With an error code passed in, a missing or unreachable path simply counts as no file instead of
// throwing.
bool IsFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// Applies the keys of one file onto `settings`, marking each in `given`. Every check but the
// required keys' is made here, per file: a key given twice in one file is a mistake, the same
// key in a later file is how that file replaces it.
void ReadLayer(std::string_view text, const std::string& source, TSettings& settings,
               std::vector<bool>& given) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  platform::TStringList lines;
  lines.SetText(text);
  const std::vector<TSettingKey>& keys = SettingKeys();
  // The line each key was given on in this file, 0 while it is not given.
  std::vector<int32_t> given_on(keys.size(), 0);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const int32_t number = i + 1;
    std::string line = platform::Trim(lines[i]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') FailAt(source, number, "a section header must end with \"]\"");
      std::string section = platform::Trim(line.substr(1, line.size() - 2));
      if (!platform::SameText(section, kSection)) {
        FailAt(source, number, "section [" + section + "] is not [proxytest]");
      }
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) FailAt(source, number, "the line is not key=value");
    std::string name = platform::Trim(line.substr(0, equals));
    if (name.empty()) FailAt(source, number, "no key before \"=\"");
    const TSettingKey* key = FindKey(name);
    if (key == nullptr) FailAt(source, number, "unknown key \"" + name + "\"" + Suggestion(name));
    const size_t index = static_cast<size_t>(key - keys.data());
    int32_t& first = given_on[index];
    if (first != 0) {
      FailAt(
          source, number,
          std::string(key->Name) + " is given twice (first on line " + std::to_string(first) + ")");
    }
    first = number;
    std::string value = platform::Trim(line.substr(equals + 1));
    if (value.size() > kMaxSettingValueBytes) FailAt(source, number, TooLong(key->Name));
    if (std::optional<std::string> mismatch = KindMismatch(key->Kind, value)) {
      // A secret is never repeated, not even a mistyped one.
      std::string shown = key->Secret ? std::string() : ", not \"" + value + "\"";
      FailAt(source, number, std::string(key->Name) + " " + *mismatch + shown);
    }
    Store(settings, *key, value);
    given[index] = true;
  }
}

void FailOnMissingKey(const std::vector<bool>& given, const std::string& source) {
  const std::vector<TSettingKey>& keys = SettingKeys();
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].Required && !given[k]) Fail(source, std::string(keys[k].Name) + " is missing");
  }
}

std::string ReadSettingsText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ESettingsError("Cannot read the settings file " + path);
  std::string text(static_cast<size_t>(kMaxSettingsFileBytes) + 1, '\0');
  file.read(text.data(), kMaxSettingsFileBytes + 1);
  if (file.gcount() > kMaxSettingsFileBytes) FailTooLongFile(file, path);
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

}  // namespace

const std::vector<TSettingKey>& SettingKeys() {
  // One row per key: name, kind, required, secret, where it is kept.
  static const std::vector<TSettingKey> keys = {
      {"AccessToken", skAccessToken, true, true, &TSettings::AccessToken},
      {"DefaultProxyPassword", skText, true, true, &TSettings::DefaultProxyPassword},
      {"Url", skText, false, false, &TSettings::Url},
      {"ProxyServer", skText, false, false, &TSettings::ProxyServer},
      {"ProxyPort", skPortNumber, false, false, &TSettings::ProxyPort},
      {"ProxyUser", skText, false, false, &TSettings::ProxyUser},
      {"ConnectTimeout", skMilliseconds, false, false, &TSettings::ConnectTimeout},
      {"ReadTimeout", skMilliseconds, false, false, &TSettings::ReadTimeout},
      {"TotalTimeout", skMilliseconds, false, false, &TSettings::TotalTimeout},
      {"PacUrl", skText, false, false, &TSettings::PacUrl},
      {"CaFile", skText, false, false, &TSettings::CaFile},
  };
  return keys;
}

TSettings ParseSettings(std::string_view text, const std::string& source) {
  TSettings settings;
  std::vector<bool> given(SettingKeys().size(), false);
  ReadLayer(text, source, settings, given);
  settings.SourceFiles = {source};
  settings.SourceFile = source;
  FailOnMissingKey(given, source);
  return settings;
}

TSettings LoadSettingsFile(const std::string& path) {
  return ParseSettings(ReadSettingsText(path), path);
}

TSettings LoadSettingsFiles(const std::vector<std::string>& paths) {
  TSettings settings;
  std::vector<bool> given(SettingKeys().size(), false);
  for (const std::string& path : paths) {
    ReadLayer(ReadSettingsText(path), path, settings, given);
    settings.SourceFiles.push_back(path);
  }
  for (const std::string& path : settings.SourceFiles) {
    settings.SourceFile += (settings.SourceFile.empty() ? "" : ", ") + path;
  }
  FailOnMissingKey(given, settings.SourceFile);
  return settings;
}

std::string SettingsText(const TSettings& settings) {
  std::string text;
  for (const TSettingKey& key : SettingKeys()) {
    std::string value = ValueText(settings, key);
    if (key.Secret && !value.empty()) value = kMask;
    text += std::string(key.Name) + "=" + value + "\n";
  }
  return text;
}

std::string ShippedSettingsPath() {
  std::string beside = platform::ExecutableDirectory();
  // Written with the system's separator: the path is shown to the user (--print-settings).
  const std::string file = beside + platform::kPathDelimiter + kFileName;
  if (!beside.empty() && IsFile(file)) return file;
#ifdef PROXYTEST_SETTINGS_FROM_BIN
  // An installed program: bin/../share/proxytest, wherever the tree was installed or unpacked.
  if (!beside.empty()) {
    std::error_code error;
    const std::filesystem::path installed = std::filesystem::weakly_canonical(
        std::filesystem::path(beside) / PROXYTEST_SETTINGS_FROM_BIN, error);
    if (!error && IsFile(installed.string())) return installed.string();
  }
#endif
#ifdef PROXYTEST_DEFAULT_SETTINGS
  if (IsFile(PROXYTEST_DEFAULT_SETTINGS)) return PROXYTEST_DEFAULT_SETTINGS;
#endif
#ifdef PROXYTEST_SOURCE_SETTINGS
  if (IsFile(PROXYTEST_SOURCE_SETTINGS)) return PROXYTEST_SOURCE_SETTINGS;
#endif
  return std::string();
}

std::vector<std::string> SettingsFiles() {
  std::vector<std::string> files;
  const auto add = [&files](const std::string& path) {
    // A folder named twice (XDG_CONFIG_HOME among XDG_CONFIG_DIRS) is read once, where it is
    // strongest.
    std::erase(files, path);
    if (IsFile(path)) files.push_back(path);
  };
  add(ShippedSettingsPath());
  const std::vector<std::string> machine = MachineSettingsPaths();
  for (auto path = machine.rbegin(); path != machine.rend(); ++path)
    add(*path);
  const std::string user = UserSettingsPath();
  add(user);
  if (files.empty()) throw ESettingsError("No settings file found (looked for " + user + ")");
  return files;
}

TSettings LoadSettings() {
  return LoadSettingsFiles(SettingsFiles());
}

}  // namespace proxytest
