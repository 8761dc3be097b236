// The command line: the window's fields as options, the password never as an argument.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace proxytest {
namespace {

TEST(CliOptionsTest, FieldsAndExtras) {
  TCliOptions options = ParseCliOptions({"--url",
                                         "http://127.0.0.1/x",
                                         "--proxy=127.0.0.1",
                                         "--port",
                                         "3128",
                                         "--user",
                                         "",
                                         "--post",
                                         "--settings",
                                         "s.ini",
                                         "--password-env",
                                         "PW",
                                         "--timeout",
                                         "1500",
                                         "--ca-file",
                                         "ca.pem",
                                         "--socks5",
                                         "127.0.0.1:1080",
                                         "--socks-user",
                                         "sock",
                                         "-v"});
  EXPECT_EQ(options.Url, "http://127.0.0.1/x");
  EXPECT_EQ(options.ProxyServer, "127.0.0.1");
  EXPECT_EQ(options.ProxyPort, "3128");
  EXPECT_EQ(options.ProxyUser, "");
  EXPECT_EQ(options.ItemIndex, 1);
  EXPECT_EQ(options.SettingsFile, "s.ini");
  EXPECT_EQ(options.PasswordEnv, "PW");
  EXPECT_EQ(options.TimeoutMs, 1500);
  EXPECT_EQ(options.CaFile, "ca.pem");
  EXPECT_EQ(options.Socks5Host, "127.0.0.1");
  EXPECT_EQ(options.Socks5Port, 1080);
  EXPECT_EQ(options.SocksUser, "sock");
  EXPECT_TRUE(options.Verbose);
}

TEST(CliOptionsTest, Socks5TakesABracketedIpv6Address) {
  const TCliOptions options = ParseCliOptions({"--socks5", "[::1]:1080"});
  EXPECT_EQ(options.Socks5Host, "[::1]");
  EXPECT_EQ(options.Socks5Port, 1080);
}

TEST(CliOptionsTest, DefaultsAreTheWindowsDefaults) {
  TCliOptions options = ParseCliOptions({});
  EXPECT_EQ(options.ItemIndex, 0);
  EXPECT_FALSE(options.Url || options.ProxyServer || options.ProxyPort || options.ProxyUser);
  EXPECT_FALSE(options.Verbose || options.PasswordStdin || options.Help);
  // The port text is passed on as typed: the click decides what is a number.
  EXPECT_EQ(ParseCliOptions({"--port", "abc"}).ProxyPort, "abc");
  EXPECT_TRUE(ParseCliOptions({"--password-stdin"}).PasswordStdin);
  EXPECT_TRUE(ParseCliOptions({"--help"}).Help);
}

TEST(CliOptionsTest, ProxyTakesAHostAPortAndAnHttpUrl) {
  struct Case {
    std::vector<std::string> args;
    std::string server;
    std::optional<std::string> port;
  };
  const Case cases[] = {
      {{"--proxy", "127.0.0.1"}, "127.0.0.1", std::nullopt},
      {{"--proxy", "127.0.0.1:3128"}, "127.0.0.1", "3128"},
      {{"--proxy", "http://proxy.example:8080"}, "proxy.example", "8080"},
      {{"--proxy", "HTTP://proxy.example:8080/"}, "proxy.example", "8080"},
      {{"--proxy", "http://proxy.example"}, "proxy.example", std::nullopt},
      {{"--proxy", "::1"}, "::1", std::nullopt},
      {{"--proxy", "[::1]"}, "[::1]", std::nullopt},
      {{"--proxy", "[::1]:3128"}, "[::1]", "3128"},
      {{"--proxy", "http://[fd00::5]:8080/"}, "[fd00::5]", "8080"},
      {{"--proxy=127.0.0.1:3128", "--port", "3128"}, "127.0.0.1", "3128"},
      {{"--port", "3128", "--proxy", "127.0.0.1"}, "127.0.0.1", "3128"},
  };
  for (const Case& c : cases) {
    TCliOptions options = ParseCliOptions(c.args);
    EXPECT_EQ(options.ProxyServer, c.server) << c.args[1];
    EXPECT_EQ(options.ProxyPort, c.port) << c.args[1];
    EXPECT_FALSE(options.ProxyOverTls) << c.args[1];
  }
  // An https proxy is reached over TLS, with its own trusted roots.
  TCliOptions tls =
      ParseCliOptions({"--proxy", "HTTPS://[::1]:3129/", "--proxy-ca-file", "proxy-ca.pem"});
  EXPECT_EQ(tls.ProxyServer, "[::1]");
  EXPECT_EQ(tls.ProxyPort, "3129");
  EXPECT_TRUE(tls.ProxyOverTls);
  EXPECT_EQ(tls.ProxyCaFile, "proxy-ca.pem");
  EXPECT_FALSE(ParseCliOptions({"--proxy", "https://a", "--proxy", "b"}).ProxyOverTls);
  EXPECT_EQ(ParseCliOptions({"-o", "body.bin"}).OutputFile, "body.bin");
  EXPECT_EQ(ParseCliOptions({"--output=body.bin"}).OutputFile, "body.bin");
  EXPECT_TRUE(ParseCliOptions({"--version"}).Version);
}

TEST(CliOptionsTest, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--password", "qzx"},
      {"--password=qzx"},
      {"--get", "--post"},
      {"--password-env", "PW", "--password-stdin"},
      {"--timeout", "soon"},
      {"--timeout", "-1"},
      {"--socks5", "127.0.0.1"},
      {"--socks5", "127.0.0.1:0"},
      {"--socks-user", "sock"},
      {"--url"},
      {"--verbose=yes"},
      {"--unknown"},
      {"--proxy", "socks5://127.0.0.1:1080"},
      {"--proxy", "127.0.0.1:"},
      {"--proxy", ":3128"},
      {"--proxy", "http://"},
      {"--proxy", "https://"},
      {"--proxy", "[::1"},
      {"--proxy", "[::1]x"},
      {"--proxy", "[]:3128"},
      {"--socks5", "::1:1080"},
      {"--socks5", "[::1"},
      {"--proxy", "127.0.0.1:3128", "--port", "8080"},
      {"-o"},
      {"positional"},
      {"--auth", "kerberos"},
  };
  for (const auto& args : bad) {
    EXPECT_THROW(ParseCliOptions(args), ECliUsageError) << args[0];
  }
  EXPECT_EQ(ParseCliOptions({}).AuthScheme, "");
  EXPECT_EQ(ParseCliOptions({"--auth", "any"}).AuthScheme, "");
  EXPECT_EQ(ParseCliOptions({"--auth", "NTLM"}).AuthScheme, "NTLM");
  EXPECT_EQ(ParseCliOptions({"--auth=negotiate"}).AuthScheme, "Negotiate");
  EXPECT_EQ(ParseCliOptions({"--auth", "digest"}).AuthScheme, "Digest");
  try {
    ParseCliOptions({"--password", "qzx"});
  } catch (const ECliUsageError& error) {
    EXPECT_EQ(std::string(error.what()).find("qzx"), std::string::npos);
  }
}

}  // namespace
}  // namespace proxytest
