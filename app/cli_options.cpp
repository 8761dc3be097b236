#include "app/cli_options.h"

#include <functional>
#include <map>

#include "platform/text.h"

namespace proxytest {

namespace {

using Setter = std::function<void(TCliOptions&, const std::string&)>;

// Zero passes, since it stands for waiting without limit; a negative number or text that does not
// convert is refused. The option's name is passed in only to be quoted in the message.
int32_t Milliseconds(const std::string& option, const std::string& text) {
  std::optional<int32_t> value = platform::TryStrToInt(text);
  if (!value || *value < 0) throw ECliUsageError(option + " needs a number of milliseconds");
  return *value;
}

// Splits at the last colon, so the host may contain colons itself: "::1:1080" gives host "::1" and
// port 1080. Both fields are written only after the whole text has passed, so a refused value
// leaves the options as they were.
void SetSocks5(TCliOptions& options, const std::string& text) {
  size_t colon = text.rfind(':');
  std::optional<int32_t> port;
  if (colon != std::string::npos) port = platform::TryStrToInt(text.substr(colon + 1));
  // A colon at position 0 means an empty host, as in ":1080". The test for a missing port must
  // stay ahead of the range tests, which dereference it; 0 and 65536 both fall outside the range.
  if (colon == std::string::npos || colon == 0 || !port || *port <= 0 || *port > 65535) {
    throw ECliUsageError("--socks5 needs HOST:PORT");
  }
  options.Socks5Host = text.substr(0, colon);
  options.Socks5Port = *port;
}

// Options that take a value.
const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"--url", [](TCliOptions& o, const std::string& v) { o.Url = v; }},
      {"--proxy", [](TCliOptions& o, const std::string& v) { o.ProxyServer = v; }},
      {"--port", [](TCliOptions& o, const std::string& v) { o.ProxyPort = v; }},
      {"--user", [](TCliOptions& o, const std::string& v) { o.ProxyUser = v; }},
      {"--settings", [](TCliOptions& o, const std::string& v) { o.SettingsFile = v; }},
      {"--password-env", [](TCliOptions& o, const std::string& v) { o.PasswordEnv = v; }},
      {"--timeout",
       [](TCliOptions& o, const std::string& v) { o.TimeoutMs = Milliseconds("--timeout", v); }},
      {"--ca-file", [](TCliOptions& o, const std::string& v) { o.CaFile = v; }},
      {"--socks5", SetSocks5},
      {"--socks-user", [](TCliOptions& o, const std::string& v) { o.SocksUser = v; }},
  };
  return options;
}

// Options that stand alone.
const std::map<std::string, std::function<void(TCliOptions&)>>& FlagOptions() {
  static const std::map<std::string, std::function<void(TCliOptions&)>> options = {
      {"--get", [](TCliOptions& o) { o.ItemIndex = 0; }},
      {"--post", [](TCliOptions& o) { o.ItemIndex = 1; }},
      {"--password-stdin", [](TCliOptions& o) { o.PasswordStdin = true; }},
      {"-v", [](TCliOptions& o) { o.Verbose = true; }},
      {"--verbose", [](TCliOptions& o) { o.Verbose = true; }},
      {"--print-settings", [](TCliOptions& o) { o.PrintSettings = true; }},
      {"-h", [](TCliOptions& o) { o.Help = true; }},
      {"--help", [](TCliOptions& o) { o.Help = true; }},
  };
  return options;
}

}  // namespace

TCliOptions ParseCliOptions(const std::vector<std::string>& args) {
  TCliOptions options;
  bool saw_get = false;
  bool saw_post = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--password" || name.rfind("--password=", 0) == 0) {
      throw ECliUsageError(
          "the password is never given as an argument: use --password-env VAR or "
          "--password-stdin");
    }
    if (auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
      if (value) throw ECliUsageError(name + " takes no value");
      flag->second(options);
      saw_get = saw_get || name == "--get";
      saw_post = saw_post || name == "--post";
      continue;
    }
    auto setter = ValueOptions().find(name);
    if (setter == ValueOptions().end()) throw ECliUsageError("unknown option " + args[i]);
    if (!value) {
      if (i + 1 >= args.size()) throw ECliUsageError(name + " needs a value");
      value = args[++i];
    }
    setter->second(options, *value);
  }
  if (saw_get && saw_post) throw ECliUsageError("--get and --post exclude each other");
  if (options.PasswordEnv && options.PasswordStdin) {
    throw ECliUsageError("--password-env and --password-stdin exclude each other");
  }
  if (options.SocksUser && !options.Socks5Host) throw ECliUsageError("--socks-user needs --socks5");
  return options;
}

std::string CliUsage() {
  return "Usage: proxytest-cli [options]\n"
         "Sends the proxy test request once, as the window's button does, and prints the\n"
         "reply body. Values not given come from the settings file.\n"
         "\n"
         "  --url URL            service URL (the window's URL edit)\n"
         "  --proxy HOST         proxy address (Servidor)\n"
         "  --port PORT          proxy port (Porta), converted as the window converts it\n"
         "  --user NAME          proxy user name (Usuario); empty sends no credentials\n"
         "  --get | --post       request method (Metodo); --get is the default\n"
         "  --settings FILE      settings file instead of the per-user or shipped one\n"
         "  --password-env VAR   proxy password (Senha) from environment variable VAR\n"
         "  --password-stdin     proxy password from the first line of standard input\n"
         "                       (without either, the settings' DefaultProxyPassword)\n"
         "  --timeout MS         read time-out in milliseconds (0 waits without limit)\n"
         "  --ca-file PEM        trusted root certificates; https peers are then verified\n"
         "  --socks5 HOST:PORT   reach the proxy through a SOCKS 5 server\n"
         "  --socks-user NAME    SOCKS 5 user name; its password comes from the environment\n"
         "                       variable PROXYTEST_SOCKS_PASSWORD\n"
         "  -v, --verbose        trace the exchange on standard error (credentials masked)\n"
         "  --print-settings     print the settings in use as Key=value lines (secrets\n"
         "                       masked) and send nothing\n"
         "  -h, --help           this text\n"
         "\n"
         "Exit status: 0 with the reply body on standard output; 1 with \"Error: <message>\"\n"
         "on standard error when the request fails; 2 for a bad command line; 78 when the\n"
         "settings file cannot be read or used (the message names its file and line).\n";
}

}  // namespace proxytest
