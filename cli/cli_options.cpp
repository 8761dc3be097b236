#include "cli/cli_options.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "app/catalogue.h"
#include "message/host_port.h"
#include "platform/text.h"

namespace proxytest {

namespace {

using Setter = std::function<void(TCliOptions&, const std::string&)>;

int32_t Milliseconds(const std::string& option, const std::string& text) {
  std::optional<int32_t> value = platform::TryStrToInt(text);
  if (!value || *value < 0) throw ECliUsageError(option + " needs a number of milliseconds");
  return *value;
}

void SetAuthScheme(TCliOptions& options, const std::string& text) {
  static const std::pair<const char*, const char*> kSchemes[] = {{"any", ""},
                                                                 {"basic", "Basic"},
                                                                 {"digest", "Digest"},
                                                                 {"ntlm", "NTLM"},
                                                                 {"negotiate", "Negotiate"}};
  for (const auto& [word, scheme] : kSchemes) {
    if (platform::SameText(text, word)) {
      options.AuthScheme = scheme;
      return;
    }
  }
  throw ECliUsageError("--auth takes any, basic, digest, ntlm or negotiate, not " + text);
}

void SetSocks5(TCliOptions& options, const std::string& text) {
  const THostPort address = ReadHostPort(text);
  const std::optional<int32_t> port =
      address.Port ? PortNumber(*address.Port) : std::optional<int32_t>();
  if (address.Fault != hfNone || address.Host.empty() || !port) {
    throw ECliUsageError("--socks5 needs HOST:PORT");
  }
  options.Socks5Host = address.HostText();
  options.Socks5Port = *port;
}

void SetPort(TCliOptions& options, const std::string& text) {
  if (options.ProxyPort && *options.ProxyPort != text) {
    throw ECliUsageError("the proxy port is given twice: " + *options.ProxyPort + " and " + text);
  }
  options.ProxyPort = text;
}

void SetJobs(TCliOptions& options, const std::string& text) {
  std::optional<int32_t> jobs = platform::TryStrToInt(text);
  if (!jobs || *jobs < 1 || *jobs > kMaxCliJobs) {
    throw ECliUsageError("--jobs needs a number from 1 to " + std::to_string(kMaxCliJobs));
  }
  options.Jobs = *jobs;
}

// Options that take a value.
const std::map<std::string, Setter>& ValueOptions() {
  static const std::map<std::string, Setter> options = {
      {"--url", [](TCliOptions& o, const std::string& v) { o.Url = v; }},
      {"--proxy", SetProxyOption},
      {"--port", SetPort},
      {"--user", [](TCliOptions& o, const std::string& v) { o.ProxyUser = v; }},
      {"--settings", [](TCliOptions& o, const std::string& v) { o.SettingsFile = v; }},
      {"--password-env", [](TCliOptions& o, const std::string& v) { o.PasswordEnv = v; }},
      {"--timeout",
       [](TCliOptions& o, const std::string& v) { o.TimeoutMs = Milliseconds("--timeout", v); }},
      {"--max-time",
       [](TCliOptions& o, const std::string& v) { o.MaxTimeMs = Milliseconds("--max-time", v); }},
      {"--connect-timeout",
       [](TCliOptions& o, const std::string& v) {
         o.ConnectTimeoutMs = Milliseconds("--connect-timeout", v);
       }},
      {"--ca-file", [](TCliOptions& o, const std::string& v) { o.CaFile = v; }},
      {"--proxy-ca-file", [](TCliOptions& o, const std::string& v) { o.ProxyCaFile = v; }},
      {"--pac", [](TCliOptions& o, const std::string& v) { o.Pac = v; }},
      {"--save-chain", [](TCliOptions& o, const std::string& v) { o.SaveChain = v; }},
      {"--socks5", SetSocks5},
      {"--auth", SetAuthScheme},
      {"--socks-user", [](TCliOptions& o, const std::string& v) { o.SocksUser = v; }},
      {"-o", [](TCliOptions& o, const std::string& v) { o.OutputFile = v; }},
      {"--output", [](TCliOptions& o, const std::string& v) { o.OutputFile = v; }},
      {"--report", [](TCliOptions& o, const std::string& v) { o.ReportFile = v; }},
      {"--report-text", [](TCliOptions& o, const std::string& v) { o.ReportTextFile = v; }},
      {"--batch", [](TCliOptions& o, const std::string& v) { o.BatchFile = v; }},
      {"--jobs", SetJobs},
  };
  return options;
}

// Options that stand alone.
const std::map<std::string, std::function<void(TCliOptions&)>>& FlagOptions() {
  static const std::map<std::string, std::function<void(TCliOptions&)>> options = {
      {"--get", [](TCliOptions& o) { o.ItemIndex = 0; }},
      {"--post", [](TCliOptions& o) { o.ItemIndex = 1; }},
      {"--password-stdin", [](TCliOptions& o) { o.PasswordStdin = true; }},
      {"--insecure", [](TCliOptions& o) { o.Insecure = true; }},
      {"-v", [](TCliOptions& o) { o.Verbose = true; }},
      {"--verbose", [](TCliOptions& o) { o.Verbose = true; }},
      {"--print-settings", [](TCliOptions& o) { o.PrintSettings = true; }},
      {"--diagnose", [](TCliOptions& o) { o.Diagnose = true; }},
      {"--diagnose-direct",
       [](TCliOptions& o) {
         o.Diagnose = true;
         o.DiagnoseDirect = true;
       }},
      {"-h", [](TCliOptions& o) { o.Help = true; }},
      {"--help", [](TCliOptions& o) { o.Help = true; }},
      {"--version", [](TCliOptions& o) { o.Version = true; }},
  };
  return options;
}

}  // namespace

void SetProxyOption(TCliOptions& options, const std::string& text) {
  options.ProxyOverTls = false;
  // An empty proxy is the window's empty Servidor edit: the request goes direct.
  if (text.empty()) {
    options.ProxyServer = text;
    return;
  }
  const TProxyAddress proxy = ReadProxyAddress(text);
  if (!proxy.HasScheme && text.find("://") != std::string::npos) {
    throw ECliUsageError(
        "--proxy takes HOST, HOST:PORT, http://HOST:PORT or https://HOST:PORT, not " + text);
  }
  options.ProxyOverTls = proxy.OverTls;
  const THostPort& address = proxy.Address;
  switch (address.Fault) {
    case hfUnclosedBracket:
      throw ECliUsageError("--proxy " + text + " opens \"[\" without closing it");
    case hfAfterBracket:
      throw ECliUsageError("--proxy " + text + " names no port after the address");
    case hfNone:
      break;
  }
  if (address.Port) {
    if (address.Port->empty()) {
      throw ECliUsageError("--proxy " + text + " names no port after the " +
                           (address.Bracketed ? "address" : "colon"));
    }
    SetPort(options, *address.Port);
  }
  if (address.Host.empty()) throw ECliUsageError("--proxy " + text + " names no host");
  options.ProxyServer = address.HostText();
}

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
  if (options.BatchFile) options.Diagnose = true;
  if (!options.Diagnose && (options.ReportFile || options.ReportTextFile)) {
    throw ECliUsageError("--report and --report-text need --diagnose or --batch");
  }
  if (options.Diagnose && options.Socks5Host) {
    throw ECliUsageError("--diagnose checks an HTTP proxy; --socks5 cannot be used with it");
  }
  return options;
}

std::vector<TCliOptionName> CliOptionTable() {
  std::vector<TCliOptionName> table;
  for (const auto& option : FlagOptions())
    table.push_back({option.first, false});
  for (const auto& option : ValueOptions())
    table.push_back({option.first, true});
  std::sort(table.begin(), table.end(),
            [](const TCliOptionName& a, const TCliOptionName& b) { return a.Name < b.Name; });
  return table;
}

namespace {

// The help in four pieces, each one text of the catalogue (po/), so that a translation is made
// and kept within 80 columns a paragraph at a time.
constexpr const char* kUsageIntro =
    "Usage: proxytest-cli [options]\n"
    "Sends the proxy test request once, as the window's button does, and writes the\n"
    "reply body to standard output as it arrives. Values not given come from the\n"
    "settings files (shipped, /etc/xdg/proxytest, ~/.config/proxytest, key by key).\n"
    "\n";
constexpr const char* kUsageOptions =
    "  --url URL            service URL (the window's URL edit)\n"
    "  --proxy PROXY        proxy as HOST, HOST:PORT, http://HOST:PORT or\n"
    "                       https://HOST:PORT (Servidor; https:// reaches the proxy\n"
    "                       over TLS); \"auto\" finds it: environment variables,\n"
    "                       then the desktop's settings, then a PAC file\n"
    "  --pac URL|FILE       PAC file for --proxy auto (else the settings' PacUrl)\n"
    "  --port PORT          proxy port (Porta), converted as the window converts it\n"
    "  --user NAME          proxy user name (Usuario); empty sends no credentials\n"
    "  --get | --post       request method (Metodo); --get is the default\n"
    "  --auth SCHEME        any (the default: the strongest the proxy or server\n"
    "                       offers that can be answered: negotiate with a Kerberos\n"
    "                       ticket, ntlm, digest, basic), or one of basic, digest,\n"
    "                       ntlm, negotiate\n"
    "  --settings FILE      this settings file alone instead of the usual ones\n"
    "  --password-env VAR   proxy password (Senha) from environment variable VAR\n"
    "  --password-stdin     proxy password from standard input: asked for with echo\n"
    "                       off on a terminal, else the first line read\n"
    "                       (without either: the settings' DefaultProxyPassword for\n"
    "                       the settings' ProxyUser; another --user is asked for\n"
    "                       its password on a terminal, refused without one)\n"
    "  --timeout MS         read time-out in milliseconds (0 waits without limit)\n"
    "  --connect-timeout MS\n"
    "                       time-out of opening the connection in milliseconds\n"
    "                       (the settings' ConnectTimeout; 0 waits without limit)\n"
    "  --max-time MS        limit of the whole test in milliseconds, redirects,\n"
    "                       authentication and --proxy auto's tries included (the\n"
    "                       settings' TotalTimeout; 0 for none)\n"
    "  --ca-file PEM        root certificates trusted in addition to the system's\n"
    "                       (the settings' CaFile); https peers are always verified\n"
    "  --save-chain FILE    write the certificate chain the server presented as\n"
    "                       PEM, also when it was refused\n"
    "  --insecure           go on past a refused certificate (a warning each time)\n"
    "  --proxy-ca-file PEM  trusted roots for a proxy given as https://HOST:PORT\n"
    "  --socks5 HOST:PORT   reach the proxy through a SOCKS 5 server\n"
    "  --socks-user NAME    SOCKS 5 user name; its password comes from the\n"
    "                       environment variable PROXYTEST_SOCKS_PASSWORD\n"
    "  -o, --output FILE    write the body to FILE instead of standard output\n"
    "  -v, --verbose        trace the exchange on standard error (credentials\n"
    "                       masked), with the TLS protocol, cipher and every\n"
    "                       certificate\n"
    "  --print-settings     print the files read and the settings in use as\n"
    "                       Key=value lines (secrets masked) and send nothing\n"
    "  --diagnose           check every hop to the service (proxy setting, name,\n"
    "                       TCP connect, HTTP, login, CONNECT, TLS, the service's\n"
    "                       reply), one line each with its cause and fix; the last\n"
    "                       line is the verdict\n"
    "  --diagnose-direct    --diagnose, and also try the service without the proxy\n"
    "  --report FILE        with --diagnose or --batch: the whole run as JSON\n"
    "                       (docs/diagnosis-report.schema.json), secrets masked\n"
    "  --report-text FILE   the same as readable text\n"
    "  --batch FILE         diagnose every \"PROXY [URL]\" line of FILE (PROXY is\n"
    "                       host:port, or https://host:port for a proxy reached\n"
    "                       over TLS) and print one table row per pair\n"
    "  --jobs N             pairs checked at once by --batch (default 4)\n"
    "  -h, --help           this text\n"
    "  --version            the program's version\n"
    "\n";
constexpr const char* kUsageExitStatus =
    "Exit status (a failure also prints \"Error: <message>\" on standard error):\n"
    "   0  a 2xx reply; its body was written\n"
    "   1  another failure (the body could not be written, a local error)\n"
    "   2  bad command line\n"
    "   3  proxy unreachable (connection refused, failed or timed out; SOCKS failed)\n"
    "   4  name not resolved\n"
    "   5  proxy authentication refused (407, or the proxy's own 401)\n"
    "   6  CONNECT refused by the proxy\n"
    "   7  TLS refused (handshake failed or timed out, certificate check failed)\n"
    "   8  time-out once connected (no answer to CONNECT or the request in time)\n"
    "   9  error status (a reply other than 2xx)\n"
    "  10  bad reply (cut short, reset or unreadable)\n"
    "  78  the settings file cannot be read or used (its file and line are named)\n"
    "With --diagnose or --batch: 0 when every route is reachable; otherwise the\n"
    "hop where the first unreachable route failed gives the status: 3 TCP connect,\n"
    "4 name, 5 proxy login, 6 CONNECT, 7 TLS, 8 connected but nothing came in time,\n"
    "9 the service's reply judged wrong (an error status, an error or block page),\n"
    "10 the proxy does not speak HTTP; a reply that did not come exits as the\n"
    "request would; 1 for no usable proxy setting or a report that cannot be\n"
    "written.\n"
    "\n";
constexpr const char* kUsageExamples =
    "Examples:\n"
    "  proxytest-cli --url https://service.example/licenca.php \\\n"
    "      --proxy proxy.example:3128 --user maria\n"
    "                       one request; the password is asked for on the terminal\n"
    "  PROXY_PASSWORD=... proxytest-cli --proxy proxy.example:3128 --user vek \\\n"
    "      --password-env PROXY_PASSWORD -v\n"
    "                       the same from a script, tracing the exchange\n"
    "  proxytest-cli --diagnose --report-text report.txt\n"
    "                       every hop checked, with a report to hand on\n"
    "  proxytest-cli --batch proxies.txt --jobs 8\n"
    "                       one table row for each proxy and URL of the file\n";

}  // namespace

std::string CliUsage() {
  return Tr(kUsageIntro) + Tr(kUsageOptions) + Tr(kUsageExitStatus) + Tr(kUsageExamples);
}

std::string CliVersion() {
  return std::string("proxytest-cli ") + PROXYTEST_VERSION + "\n";
}

}  // namespace proxytest
