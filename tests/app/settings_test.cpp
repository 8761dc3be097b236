// The settings file: its keys, its errors and where it is looked for.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
  EXPECT_EQ(settings.ReadTimeout, 0);
}

TEST(SettingsTest, OptionalKeysGiveTheInitialTexts) {
  TSettings settings = ParseSettings(Minimal() +
                                         "url = http://127.0.0.1:8080/l.php\n"
                                         "ProxyServer=127.0.0.1\nPROXYPORT=abc\nProxyUser=\n"
                                         "; ReadTimeout=1\n# ProxyUser=x\nReadTimeout=2500\n"
                                         "[other]\nProxyServer=ignored\n",
                                     "test.ini");
  EXPECT_EQ(settings.Url, "http://127.0.0.1:8080/l.php");
  EXPECT_EQ(settings.ProxyServer, "127.0.0.1");
  // The port stays text: the click converts it, as it converts a typed one.
  EXPECT_EQ(settings.ProxyPort, "abc");
  EXPECT_EQ(settings.ProxyUser, "");
  EXPECT_EQ(settings.ReadTimeout, 2500);
  EXPECT_EQ(settings.SourceFile, "test.ini");
}

TEST(SettingsTest, BadFilesAreRefusedWithTheirName) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[proxytest]\nDefaultProxyPassword=qzx\n", "f.ini: AccessToken is missing"},
      {std::string("AccessToken=") + kToken + "\n", "f.ini: DefaultProxyPassword is missing"},
      {"AccessToken=7F3AB0C9E1D4F6A8B2C07E95D3F1A6B4\nDefaultProxyPassword=\n",
       "f.ini: AccessToken must be 32 lower-case hexadecimal digits"},
      {"AccessToken=7f3a\nDefaultProxyPassword=\n",
       "f.ini: AccessToken must be 32 lower-case hexadecimal digits"},
      {Minimal() + "ReadTimeout=-5\n", "f.ini: ReadTimeout must be a number of milliseconds"},
      {Minimal() + "ReadTimeout=soon\n", "f.ini: ReadTimeout must be a number of milliseconds"},
  };
  for (const Case& c : cases) {
    try {
      ParseSettings(c.text, "f.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ESettingsError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_THROW(LoadSettingsFile("/nonexistent/settings.ini"), ESettingsError);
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

TEST(SettingsTest, PerUserFileWinsOverTheShippedOne) {
  test::TempDir dir{"proxytest-settings"};
  const std::string config = dir.Path() + "/config";
  ScopedEnv xdg("XDG_CONFIG_HOME", &config);
  EXPECT_EQ(UserSettingsPath(), config + "/proxytest/settings.ini");
  // No per-user file yet: the shipped one.
  EXPECT_EQ(FindSettingsFile(), ShippedSettingsPath());
  EXPECT_FALSE(ShippedSettingsPath().empty());

  std::filesystem::create_directories(config + "/proxytest");
  dir.Write("config/proxytest/settings.ini", Minimal() + "ProxyUser=someone\n");
  EXPECT_EQ(FindSettingsFile(), config + "/proxytest/settings.ini");
  EXPECT_EQ(LoadSettings().ProxyUser, "someone");
}

TEST(SettingsTest, WithoutXdgTheHomeConfigFolder) {
  const std::string home = "/home/someone";
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home_env("HOME", &home);
  EXPECT_EQ(UserSettingsPath(), "/home/someone/.config/proxytest/settings.ini");
}

}  // namespace
}  // namespace proxytest
