// The settings files: their keys, their errors, where they are looked for and how they merge.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <ini.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <type_traits>
#include <variant>

#include "cli/cli_runner.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace proxytest {
namespace {

constexpr const char* kToken = "7f3ab0c9e1d4f6a8b2c07e95d3f1a6b4";

std::string Minimal() {
  return std::string("[proxytest]\nAccessToken=") + kToken + "\nDefaultProxyPassword=qzx\n";
}

TEST(SettingsTest, ShippedFileHoldsTheTokenAndPassword) {
  TSettings settings = LoadSettingsFile(PROXYTEST_SOURCE_DIR "/app/settings.ini");
  EXPECT_EQ(settings.AccessToken, kToken);
  EXPECT_EQ(settings.DefaultProxyPassword, "qzx");
  // Absent optional keys keep the window's designed values.
  EXPECT_EQ(settings.Url, kDefaultServiceUrl);
  EXPECT_EQ(settings.ProxyServer, kDefaultProxyServer);
  EXPECT_EQ(settings.ProxyPort, "3128");
  EXPECT_EQ(settings.ProxyUser, "vek");
  // The shipped time-outs are finite: a silent proxy cannot hold a request for ever.
  EXPECT_EQ(settings.ConnectTimeout, 20000);
  EXPECT_EQ(settings.ReadTimeout, 30000);
}

TEST(SettingsTest, OptionalKeysGiveTheInitialTexts) {
  TSettings settings = ParseSettings(Minimal() +
                                         "url = http://127.0.0.1:8080/l.php\n"
                                         "ProxyServer=127.0.0.1\nPROXYPORT=8080\nProxyUser=\n"
                                         "; ReadTimeout=1\n# ProxyUser=x\nReadTimeout=2500\n",
                                     "test.ini");
  EXPECT_EQ(settings.Url, "http://127.0.0.1:8080/l.php");
  EXPECT_EQ(settings.ProxyServer, "127.0.0.1");
  EXPECT_EQ(settings.ProxyPort, "8080");
  EXPECT_EQ(settings.ProxyUser, "");
  EXPECT_EQ(settings.ReadTimeout, 2500);
  EXPECT_EQ(settings.SourceFile, "test.ini");
}

// Each broken file names the file, the line (blank and comment lines count, CR LF or LF) and
// the key; a mistyped secret is never repeated in the message.
TEST(SettingsTest, BrokenFilesNameFileLineAndKey) {
  const std::string head = Minimal();  // three lines
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {head + "ReadTimout=5000\n",
       "f.ini:4: unknown key \"ReadTimout\" (did you mean \"ReadTimeout\"?)"},
      {head + "proxyusr=x\n", "f.ini:4: unknown key \"proxyusr\" (did you mean \"ProxyUser\"?)"},
      {head + "Colour=blue\n", "f.ini:4: unknown key \"Colour\""},
      {head + "\n; comment\r\n\r\nReadTimeout 5000\n", "f.ini:7: the line is not key=value"},
      {head + "=5000\n", "f.ini:4: no key before \"=\""},
      {"[proxytest\n" + head, "f.ini:1: a section header must end with \"]\""},
      {head + "[network]\n", "f.ini:4: section [network] is not [proxytest]"},
      {"[]\n" + head, "f.ini:1: section [] is not [proxytest]"},
      {head + "ProxyUser=a\nProxyUser=b\n", "f.ini:5: ProxyUser is given twice (first on line 4)"},
      {head + "ReadTimeout=soon\n",
       "f.ini:4: ReadTimeout must be a number of milliseconds, not \"soon\""},
      {head + "ReadTimeout=-5\n",
       "f.ini:4: ReadTimeout must be a number of milliseconds, not \"-5\""},
      {head + "ReadTimeout=2147483648\n",
       "f.ini:4: ReadTimeout must be a number of milliseconds, not \"2147483648\""},
      {head + "ReadTimeout=\n", "f.ini:4: ReadTimeout must be a number of milliseconds, not \"\""},
      {head + "ProxyPort=abc\n",
       "f.ini:4: ProxyPort must be a port number from 1 to 65535, not \"abc\""},
      {head + "ProxyPort=0\n",
       "f.ini:4: ProxyPort must be a port number from 1 to 65535, not \"0\""},
      {head + "ProxyPort=65536\n",
       "f.ini:4: ProxyPort must be a port number from 1 to 65535, not \"65536\""},
      {"AccessToken=7F3AB0C9E1D4F6A8B2C07E95D3F1A6B4\nDefaultProxyPassword=\n",
       "f.ini:1: AccessToken must be 32 lower-case hexadecimal digits"},
      {"[proxytest]\r\nAccessToken=7f3a\r\n",
       "f.ini:2: AccessToken must be 32 lower-case hexadecimal digits"},
      {"[proxytest]\nDefaultProxyPassword=qzx\n", "f.ini: AccessToken is missing"},
      {std::string("AccessToken=") + kToken + "\n", "f.ini: DefaultProxyPassword is missing"},
      // A value has a length limit, secrets included (their text is never repeated).
      {head + "Url=http://h/" + std::string(8192, 'a') + "\n",
       "f.ini:4: Url is longer than 8192 bytes"},
      {"DefaultProxyPassword=" + std::string(8193, 'p') + "\n" + head,
       "f.ini:1: DefaultProxyPassword is longer than 8192 bytes"},
  };
  for (const Case& c : cases) {
    try {
      ParseSettings(c.text, "f.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ESettingsError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
  }
  try {
    LoadSettingsFile("/nonexistent/settings.ini");
    ADD_FAILURE() << "a missing file was read";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot read the settings file /nonexistent/settings.ini");
  }
}

// The printed form: every key in the table's order, secrets masked unless empty.
TEST(SettingsTest, SettingsTextMasksTheSecrets) {
  TSettings settings = ParseSettings(
      Minimal() + "ProxyUser=someone\nReadTimeout=15\nCaFile=/etc/proxy-ca.pem\n", "f.ini");
  EXPECT_EQ(SettingsText(settings),
            std::string("AccessToken=****\nDefaultProxyPassword=****\nUrl=") + kDefaultServiceUrl +
                "\nProxyServer=" + kDefaultProxyServer +
                "\nProxyPort=3128\nProxyUser=someone\nConnectTimeout=20000\n"
                "ReadTimeout=15\nTotalTimeout=60000\nPacUrl=\nCaFile=/etc/proxy-ca.pem\n");
  settings.DefaultProxyPassword.clear();
  EXPECT_NE(SettingsText(settings).find("\nDefaultProxyPassword=\n"), std::string::npos);
}

// A row whose kind does not fit its field would store nonsense or crash on the first file.
TEST(SettingsTest, EveryKeyKindFitsItsField) {
  for (const TSettingKey& key : SettingKeys()) {
    bool is_number = std::holds_alternative<int32_t TSettings::*>(key.Field);
    EXPECT_EQ(is_number, key.Kind == skMilliseconds) << key.Name;
  }
}

std::string PrintSettings(const std::string& file, int expected_status, std::string* err_text) {
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunCli({"--settings", file, "--print-settings"}, in, out, err), expected_status);
  *err_text = err.str();
  return out.str();
}

TEST(SettingsTest, TheCliPrintsTheSettingsOrNamesTheFault) {
  test::TempDir dir{"proxytest-settings"};
  std::string good = dir.Write("good.ini", Minimal() + "ReadTimeout=2500\n");
  std::string err;
  std::string printed = PrintSettings(good, kExitSuccess, &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(printed.starts_with("; " + good + "\nAccessToken=****\n")) << printed;
  EXPECT_NE(printed.find("\nReadTimeout=2500\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(kToken), std::string::npos);
  EXPECT_EQ(printed.find("qzx"), std::string::npos);

  std::string bad = dir.Write("bad.ini", Minimal() + "ReadTimout=5000\n");
  EXPECT_EQ(PrintSettings(bad, kExitSettings, &err), "");
  EXPECT_EQ(err, "proxytest-cli: " + bad +
                     ":4: unknown key \"ReadTimout\" (did you mean \"ReadTimeout\"?)\n");
}

// A value of tens of megabytes is refused with its file and line (exit 78 in the CLI) without
// being held whole; the longest value allowed is kept.
TEST(SettingsTest, OverlongValuesAndFilesAreRefusedWithTheirLine) {
  test::TempDir dir{"proxytest-settings"};
  const std::string longest = std::string(8192 - 5, 'x');
  const TSettings kept =
      LoadSettingsFile(dir.Write("longest.ini", Minimal() + "CaFile=/" + longest + ".pem\n"));
  EXPECT_EQ(kept.CaFile.size(), 8192u);
  const struct Case {
    const char* name;
    std::string text;
    std::string where;  // the message after "file:"
  } cases[] = {
      {"50 MB value", Minimal() + "ProxyUser=" + std::string(50 << 20, 'u') + "\n",
       "4: ProxyUser is longer than 8192 bytes"},
      {"50 MB line without a key", "; " + std::string(50 << 20, 'c') + "\n" + Minimal(),
       "1: the line is longer than 8192 bytes"},
      {"a file of many short lines", Minimal() + std::string(2 << 20, '\n'),
       " the file is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write("big.ini", c.text);
    try {
      LoadSettingsFile(file);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ESettingsError& error) {
      EXPECT_EQ(std::string(error.what()), file + ":" + c.where) << c.name;
    }
    std::string err;
    EXPECT_EQ(PrintSettings(file, kExitSettings, &err), "") << c.name;
    EXPECT_EQ(err, "proxytest-cli: " + file + ":" + c.where + "\n") << c.name;
  }
}

// What the reader accepts, it reads as libinih does (set to one-line values and no comments
// after a value, as the settings need: a password may hold " ;").
TEST(SettingsTest, ReadsWellFormedFilesAsLibinihDoes) {
  ini_allow_multiline = false;
  ini_allow_inline_comments = false;
  const std::string token_line = std::string("AccessToken=") + kToken;
  const std::string texts[] = {
      Minimal(),
      "\xEF\xBB\xBF[proxytest]\r\n" + token_line + "\r\nDefaultProxyPassword=q;z #x\r\n",
      token_line +
          "\n[proxytest]\n  ; indented comment\n# hash comment\n\n"
          "  defaultproxypassword   =  two words  \nURL=http://h/p?a=b=c\n",
      "[ proxytest ]\n\t" + token_line + "\t\nDefaultProxyPassword=\nProxyUser = \n",
      "[PROXYTEST]\n" + token_line + "\nDefaultProxyPassword==x=\nReadTimeout=007\n",
  };
  for (const std::string& text : texts) {
    TSettings ours = ParseSettings(text, "f.ini");
    std::vector<std::pair<std::string, std::string>> pairs;
    auto collect = [](void* user, const char*, const char* name, const char* value) -> int {
      static_cast<decltype(pairs)*>(user)->emplace_back(name, value);
      return 1;
    };
    ASSERT_EQ(ini_parse_string(text.c_str(), collect, &pairs), 0) << text;
    ASSERT_FALSE(pairs.empty());
    for (const auto& [name, value] : pairs) {
      auto key =
          std::find_if(SettingKeys().begin(), SettingKeys().end(),
                       [&](const TSettingKey& k) { return platform::SameText(k.Name, name); });
      ASSERT_NE(key, SettingKeys().end()) << name;
      std::string read = std::visit(
          [&](auto member) -> std::string {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(ours.*member)>, int32_t>) {
              return std::to_string(ours.*member);
            } else {
              return ours.*member;
            }
          },
          key->Field);
      // Numbers are compared as numbers: "007" is 7 to both.
      if (key->Kind == skMilliseconds) {
        EXPECT_EQ(read, std::to_string(std::stoi(value))) << text;
      } else {
        EXPECT_EQ(read, value) << name << " in " << text;
      }
    }
  }
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An administrator's file sits between the shipped one and the user's, key by key: each key
// comes from the strongest file that gives it, the others keep theirs.
TEST(SettingsTest, FilesAreMergedKeyByKey) {
  test::TempDir dir{"proxytest-settings"};
  const std::string shipped = dir.Write("shipped.ini", Minimal() +
                                                           "Url=http://shipped/\n"
                                                           "ProxyServer=shipped\nProxyPort=1111\n"
                                                           "ProxyUser=shipped\nReadTimeout=1\n");
  // The weaker of two machine folders (listed later in XDG_CONFIG_DIRS) is read first.
  const std::string weaker = dir.Write("weaker.ini",
                                       "[proxytest]\nProxyServer=weaker\nProxyUser=weaker\n"
                                       "ReadTimeout=2\nCaFile=/etc/ca.pem\n");
  const std::string stronger = dir.Write("stronger.ini", "ProxyServer=stronger\nProxyPort=2222\n");
  const std::string token = std::string(32, 'e');
  const std::string user =
      dir.Write("user.ini", "[proxytest]\nProxyUser=me\nAccessToken=" + token + "\n");
  const TSettings settings = LoadSettingsFiles({shipped, weaker, stronger, user});
  struct Case {
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"DefaultProxyPassword", "****"},  // only the shipped file (masked when shown)
      {"Url", "http://shipped/"},
      {"ProxyServer", "stronger"},  // every file but the user's: the stronger machine folder
      {"ProxyPort", "2222"},
      {"ProxyUser", "me"},
      {"ReadTimeout", "2"},
      {"CaFile", "/etc/ca.pem"},
      {"ConnectTimeout", std::to_string(kDefaultConnectTimeoutMs)},  // no file gives it
  };
  const std::string text = SettingsText(settings);
  for (const Case& c : cases) {
    const std::string line = std::string(c.key) + "=" + c.value + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_EQ(settings.AccessToken, token);  // the user's and the shipped file's: the user's
  EXPECT_EQ(settings.DefaultProxyPassword, "qzx");
  EXPECT_EQ(settings.SourceFiles, (std::vector<std::string>{shipped, weaker, stronger, user}));
  EXPECT_EQ(settings.SourceFile, shipped + ", " + weaker + ", " + stronger + ", " + user);
}

// A required key may come from any file; a fault names its own file and line.
TEST(SettingsTest, MergedFilesCheckedAsOne) {
  test::TempDir dir{"proxytest-settings"};
  const std::string a =
      dir.Write("a.ini", "ProxyUser=a\nAccessToken=" + std::string(kToken) + "\n");
  const std::string b = dir.Write("b.ini", "DefaultProxyPassword=\n");
  EXPECT_EQ(LoadSettingsFiles({a, b}).AccessToken, kToken);
  try {
    LoadSettingsFiles({a});
    ADD_FAILURE() << "accepted without DefaultProxyPassword";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()), a + ": DefaultProxyPassword is missing");
  }
  const std::string broken = dir.Write("broken.ini", "\nProxyPort=0\n");
  try {
    LoadSettingsFiles({a, broken, b});
    ADD_FAILURE() << "accepted port 0";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(std::string(error.what()),
              broken + ":2: ProxyPort must be a port number from 1 to 65535, not \"0\"");
  }
  // The same key in two files is how one replaces the other; twice in one file, a mistake.
  const std::string twice = dir.Write("twice.ini", "ProxyUser=x\nProxyUser=y\n");
  EXPECT_THROW(LoadSettingsFiles({a, b, twice}), ESettingsError);
}

TEST(SettingsTest, MachineFoldersFollowXdgConfigDirs) {
  struct Case {
    const char* dirs;  // nullptr: unset
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {nullptr, {"/etc/xdg/proxytest/settings.ini"}},
      {"", {"/etc/xdg/proxytest/settings.ini"}},
      {"/corp:/etc/xdg", {"/corp/proxytest/settings.ini", "/etc/xdg/proxytest/settings.ini"}},
      // Relative and empty entries name no folder.
      {"relative:/a::/b", {"/a/proxytest/settings.ini", "/b/proxytest/settings.ini"}},
      {"relative", {}},
  };
  for (const Case& c : cases) {
    const std::string value = c.dirs ? c.dirs : "";
    ScopedEnv dirs("XDG_CONFIG_DIRS", c.dirs ? &value : nullptr);
    EXPECT_EQ(MachineSettingsPaths(), c.paths) << (c.dirs ? c.dirs : "unset");
  }
  // A relative XDG_CONFIG_HOME is no folder either: the home's .config.
  const std::string relative = "config";
  const std::string home = "/home/someone";
  ScopedEnv xdg("XDG_CONFIG_HOME", &relative);
  ScopedEnv home_env("HOME", &home);
  EXPECT_EQ(UserSettingsPath(), "/home/someone/.config/proxytest/settings.ini");
}

// Where the files are found: the shipped one, the machine's folders the weakest first, the
// user's; one named twice is read once, where it is strongest; --print-settings lists them.
TEST(SettingsTest, FilesFoundShippedMachineUser) {
  test::TempDir dir{"proxytest-settings"};
  const std::string config = dir.Path() + "/config";
  const std::string corp = dir.Path() + "/corp";
  const std::string site = dir.Path() + "/site";
  const std::string dirs = corp + ":" + site + ":" + dir.Path() + "/none";
  ScopedEnv xdg("XDG_CONFIG_HOME", &config);
  ScopedEnv xdg_dirs("XDG_CONFIG_DIRS", &dirs);
  EXPECT_EQ(UserSettingsPath(), config + "/proxytest/settings.ini");
  const std::string shipped = ShippedSettingsPath();
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(SettingsFiles(), std::vector<std::string>{shipped});

  for (const std::string& folder : {config, corp, site}) {
    std::filesystem::create_directories(folder + "/proxytest");
  }
  const std::string user = dir.Write("config/proxytest/settings.ini", "ProxyUser=someone\n");
  const std::string corp_file = dir.Write("corp/proxytest/settings.ini", "ProxyServer=corp\n");
  const std::string site_file =
      dir.Write("site/proxytest/settings.ini", "ProxyServer=site\nProxyPort=8080\n");
  EXPECT_EQ(SettingsFiles(), (std::vector<std::string>{shipped, site_file, corp_file, user}));
  const TSettings settings = LoadSettings();
  EXPECT_EQ(settings.ProxyUser, "someone");
  EXPECT_EQ(settings.ProxyServer, "corp");
  EXPECT_EQ(settings.ProxyPort, "8080");

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli({"--print-settings"}, in, out, err), kExitSuccess) << err.str();
  EXPECT_TRUE(out.str().starts_with("; " + shipped + "\n; " + site_file + "\n; " + corp_file +
                                    "\n; " + user + "\nAccessToken=****\n"))
      << out.str();

  // The user's folder among the machine's: read once, as the strongest.
  const std::string both = config + ":" + corp;
  ScopedEnv xdg_both("XDG_CONFIG_DIRS", &both);
  EXPECT_EQ(SettingsFiles(), (std::vector<std::string>{shipped, corp_file, user}));
}

TEST(SettingsTest, WithoutXdgTheHomeConfigFolder) {
  const std::string home = "/home/someone";
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home_env("HOME", &home);
  EXPECT_EQ(UserSettingsPath(), "/home/someone/.config/proxytest/settings.ini");
}

}  // namespace
}  // namespace proxytest
