// The command line: the window's fields as options, the password never as an argument.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "app/catalogue.h"
#include "tests/support/temp_dir.h"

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

std::set<std::string> OptionsOfKind(bool takes_value) {
  std::set<std::string> names;
  for (const TCliOptionName& option : CliOptionTable()) {
    if (option.TakesValue == takes_value) names.insert(option.Name);
  }
  return names;
}

// The words of `variable="..."` in a shell script (the quotes may span lines).
std::set<std::string> ShellList(const std::string& script, const std::string& variable) {
  const size_t start = script.find(variable + "=\"");
  if (start == std::string::npos) return {};
  const size_t open = start + variable.size() + 2;
  std::istringstream words(script.substr(open, script.find('"', open) - open));
  std::set<std::string> names;
  for (std::string word; words >> word;)
    names.insert(word);
  return names;
}

// The options a manual page's OPTIONS section describes: the "\-"-escaped names on the line
// after each .TP.
std::set<std::string> ManualPageOptions(const std::string& page) {
  const size_t start = page.find(".SH OPTIONS");
  const std::string section = page.substr(start, page.find(".SH", start + 1) - start);
  std::istringstream lines(section);
  std::set<std::string> names;
  const std::regex name(R"((^|[\s"])(--?[a-z][a-z0-9.-]*))");
  bool term = false;
  for (std::string line; std::getline(lines, line);) {
    if (term) {
      line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
        names.insert((*it)[2].str());
    }
    term = line == ".TP";
  }
  return names;
}

// The completion and the manual page are written by hand; the option table is the program's.
// Neither may name an option the program lacks nor miss one it has.
TEST(CliOptionsTest, CompletionAndManualPageNameEveryOption) {
  const std::string completion =
      test::ReadFile(PROXYTEST_SOURCE_DIR "/packaging/linux/proxytest-cli.bash-completion");
  EXPECT_EQ(ShellList(completion, "flags"), OptionsOfKind(false));
  EXPECT_EQ(ShellList(completion, "values"), OptionsOfKind(true));
  // Each option that takes a value has its branch: files, words, or nothing to offer.
  const std::string branches = completion.substr(completion.find("case $prev in"));
  for (const std::string& option : OptionsOfKind(true)) {
    EXPECT_TRUE(std::regex_search(branches, std::regex("(\\s|\\|)" + option + "(\\s|\\))")))
        << option << " has no branch";
  }

  std::set<std::string> all = OptionsOfKind(false);
  all.merge(OptionsOfKind(true));
  const std::string page = test::ReadFile(PROXYTEST_SOURCE_DIR "/packaging/linux/proxytest-cli.1");
  EXPECT_EQ(ManualPageOptions(page), all);
}

// Characters, not bytes: a translation's accented letters take one column each.
size_t Columns(const std::string& line) {
  size_t columns = 0;
  for (const char c : line)
    columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// --help fits an 80-column terminal without wrapping, names every option and ends with
// examples that are command lines of this program, in each language.
TEST(CliOptionsTest, HelpFitsEightyColumnsAndEndsWithExamples) {
  struct {
    TLanguage language;
    const char* examples_heading;
  } languages[] = {{lgEnglish, "\nExamples:\n"}, {lgPortuguese, "\nExemplos:\n"}};
  for (const auto& language : languages) {
    SetLanguage(language.language);
    const std::string help = CliUsage();
    SetLanguage(lgEnglish);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(Columns(line), 79u) << line;
    }
    for (const TCliOptionName& option : CliOptionTable()) {
      EXPECT_TRUE(std::regex_search(help, std::regex("(\\s|, )" + option.Name + "[ ,\n]")))
          << option.Name;
    }
    const std::string heading = language.examples_heading;
    const size_t examples = help.rfind(heading);
    ASSERT_NE(examples, std::string::npos) << heading;
    std::istringstream example_lines(help.substr(examples + heading.size()));
    int commands = 0;
    for (std::string line; std::getline(example_lines, line);) {
      commands += line.starts_with("  proxytest-cli ") ||
                  line.find("... proxytest-cli ") != std::string::npos;
    }
    EXPECT_GE(commands, 2);
    EXPECT_TRUE(help.ends_with("\n"));
  }
  EXPECT_TRUE(CliUsage().starts_with("Usage: proxytest-cli [options]\n"));
}

// Every paragraph of the help has its translation: an English original changed without its
// translation would show English in the middle of the Portuguese help.
TEST(CliOptionsTest, PortugueseHelpIsTranslatedThroughout) {
  SetLanguage(lgPortuguese);
  const std::string help = CliUsage();
  SetLanguage(lgEnglish);
  EXPECT_TRUE(help.starts_with("Uso: proxytest-cli [opções]\n")) << help;
  EXPECT_NE(help.find("\n  --url URL            URL do serviço"), std::string::npos);
  EXPECT_NE(help.find("\nCódigo de saída (uma falha também escreve \"Erro: <mensagem>\""),
            std::string::npos);
  EXPECT_NE(help.find("\nExemplos:\n"), std::string::npos);
}

}  // namespace
}  // namespace proxytest
