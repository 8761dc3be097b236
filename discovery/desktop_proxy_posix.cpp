#include "discovery/desktop_proxy.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "discovery/no_proxy.h"
#include "message/host_port.h"
#include "platform/text.h"

extern char** environ;

namespace proxytest {

namespace {

constexpr const char* kGnomeSchema = "org.gnome.system.proxy";
constexpr const char* kKdeSection = "[Proxy Settings]";

// Closes a descriptor on every way out.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Runs the program with the arguments and returns its standard output; nothing when it cannot
// be started or does not exit with 0. Its error output goes nowhere: a missing schema is an
// answer here, not a failure.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  TFileDescriptor read_end(fds[0]);
  TFileDescriptor write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.Close();
  if (spawned != 0) return std::nullopt;

  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(read_end.Get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// A GVariant text value as gsettings prints it: 'text' (or "text"), a number, true/false, or
// an array of strings ['a', 'b'] (@as [] when empty). Strings come back without quotes, an
// array as its items joined by commas.
std::string VariantText(std::string_view value) {
  std::string text = platform::Trim(value);
  if (text.rfind("@as ", 0) == 0) text = platform::Trim(text.substr(4));
  if (text.empty()) return text;
  if (text.front() == '[') {
    std::string joined;
    bool in_string = false;
    char quote = 0;
    std::string item;
    for (size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (c == '\\' && i + 1 < text.size()) {
          item += text[++i];
        } else if (c == quote) {
          in_string = false;
          if (!joined.empty()) joined += ",";
          joined += item;
          item.clear();
        } else {
          item += c;
        }
      } else if (c == '\'' || c == '"') {
        in_string = true;
        quote = c;
      }
    }
    return joined;
  }
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    std::string unquoted;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && i + 2 < text.size()) ++i;
      unquoted += text[i];
    }
    return unquoted;
  }
  return text;
}

// "schema key value" lines of `gsettings list-recursively`, keyed by "schema key".
std::map<std::string, std::string> ReadGsettings(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    values[line.substr(0, second)] = VariantText(line.substr(second + 1));
  }
  return values;
}

std::optional<TProxyCandidate> GnomeProxy(const std::map<std::string, std::string>& values,
                                          const std::string& kind, TProxyKind proxy_kind) {
  auto host = values.find(std::string(kGnomeSchema) + "." + kind + " host");
  auto port = values.find(std::string(kGnomeSchema) + "." + kind + " port");
  if (host == values.end() || host->second.empty() || port == values.end()) return std::nullopt;
  const std::optional<int32_t> number = PortNumber(port->second);
  if (!number) return std::nullopt;
  TProxyCandidate candidate;
  candidate.Kind = proxy_kind;
  candidate.Host = host->second;
  if (candidate.Host.size() > 2 && candidate.Host.front() == '[' && candidate.Host.back() == ']') {
    candidate.Host = candidate.Host.substr(1, candidate.Host.size() - 2);
  }
  candidate.Port = *number;
  return candidate;
}

TDesktopProxy FromGnome(const std::string& scheme, const std::string& host, int32_t port,
                        const std::string& gsettings) {
  TDesktopProxy desktop;
  std::optional<std::string> output = RunProgram({gsettings, "list-recursively", kGnomeSchema});
  if (!output || output->empty()) {
    desktop.Note = "no GNOME settings (" + gsettings + " does not know " + kGnomeSchema + ")";
    return desktop;
  }
  std::map<std::string, std::string> values = ReadGsettings(*output);
  auto value = [&](const std::string& key) {
    auto found = values.find(std::string(kGnomeSchema) + " " + key);
    return found == values.end() ? std::string() : found->second;
  };
  desktop.Desktop = "GNOME";
  desktop.Mode = value("mode");
  const std::string source = "GNOME settings (mode " + desktop.Mode + ")";
  if (desktop.Mode == "auto") {
    desktop.PacUrl = value("autoconfig-url");
    if (desktop.PacUrl.empty()) desktop.Note = "GNOME mode auto without an autoconfig-url";
    return desktop;
  }
  if (desktop.Mode != "manual") {
    desktop.Note = "GNOME proxy mode is " + (desktop.Mode.empty() ? "unset" : desktop.Mode);
    return desktop;
  }
  TProxyFinding finding;
  finding.Source = source;
  if (auto entry = MatchNoProxy(value("ignore-hosts"), host, port)) {
    finding.Reason = "the host matches its ignore-hosts entry \"" + *entry + "\"";
    finding.Candidates.push_back(TProxyCandidate{});
    desktop.Finding = finding;
    return desktop;
  }
  std::string lower = platform::LowerCase(scheme);
  std::optional<TProxyCandidate> proxy;
  if (lower == "https") {
    proxy = GnomeProxy(values, "https", pkHttp);
    if (proxy) finding.Reason = "its https proxy applies to https URLs";
  }
  if (!proxy && (lower == "http" || value("use-same-proxy") == "true")) {
    proxy = GnomeProxy(values, "http", pkHttp);
    if (proxy) {
      finding.Reason = lower == "http" ? "its http proxy applies to http URLs"
                                       : "use-same-proxy sends every scheme to its http proxy";
    }
  }
  if (!proxy) {
    proxy = GnomeProxy(values, "socks", pkSocks5);
    if (proxy)
      finding.Reason = "its socks proxy applies to every scheme without a proxy of its own";
  }
  if (!proxy) {
    desktop.Note = "GNOME mode manual names no proxy for " + lower + " URLs";
    return desktop;
  }
  finding.Candidates.push_back(*proxy);
  desktop.Finding = finding;
  return desktop;
}

std::string KdeSettingsPath(const TEnvironmentLookup& environment) {
  std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  if (config && !config->empty()) return *config + "/kioslaverc";
  std::optional<std::string> home = environment("HOME");
  if (home && !home->empty()) return *home + "/.config/kioslaverc";
  return std::string();
}

// KDE writes "http://host port" as well as "http://host:port".
TProxyCandidate KdeProxy(std::string value, const std::string& origin) {
  size_t blank = value.rfind(' ');
  if (blank != std::string::npos) value = value.substr(0, blank) + ":" + value.substr(blank + 1);
  return ParseProxyValue(value, origin);
}

TDesktopProxy FromKde(const std::string& scheme, const std::string& host, int32_t port,
                      const TEnvironmentLookup& environment) {
  TDesktopProxy desktop;
  std::string path = KdeSettingsPath(environment);
  std::ifstream file(path);
  if (path.empty() || !file) {
    desktop.Note = "no KDE settings (" + (path.empty() ? "no HOME" : path + " is missing") + ")";
    return desktop;
  }
  std::map<std::string, std::string> values;
  bool in_section = false;
  std::string line;
  while (std::getline(file, line)) {
    line = platform::Trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      in_section = line == kKdeSection;
      continue;
    }
    size_t equals = line.find('=');
    if (in_section && equals != std::string::npos) {
      values[platform::Trim(line.substr(0, equals))] = platform::Trim(line.substr(equals + 1));
    }
  }
  desktop.Desktop = "KDE";
  std::string type = values["ProxyType"];
  static const std::map<std::string, std::string> kModes = {
      {"0", "none"}, {"1", "manual"}, {"2", "auto"}, {"3", "wpad"}, {"4", "environment"}};
  auto mode = kModes.find(type);
  desktop.Mode = mode == kModes.end() ? "none" : mode->second;
  const std::string source = path + " (ProxyType " + (type.empty() ? "0" : type) + ")";
  if (desktop.Mode == "auto") {
    desktop.PacUrl = values["Proxy Config Script"];
    if (desktop.PacUrl.empty()) desktop.Note = "KDE ProxyType 2 without a Proxy Config Script";
    return desktop;
  }
  if (desktop.Mode != "manual") {
    desktop.Note = "KDE proxy type is " + desktop.Mode;
    return desktop;
  }
  TProxyFinding finding;
  finding.Source = source;
  bool listed = false;
  std::string entry_text;
  if (auto entry = MatchNoProxy(values["NoProxyFor"], host, port)) {
    listed = true;
    entry_text = *entry;
  }
  // With ReversedException the list names the only hosts that use the proxy.
  bool reversed = values["ReversedException"] == "true";
  if (listed != reversed) {
    finding.Reason = reversed ? "the host is not in its NoProxyFor list (ReversedException)"
                              : "the host matches its NoProxyFor entry \"" + entry_text + "\"";
    finding.Candidates.push_back(TProxyCandidate{});
    desktop.Finding = finding;
    return desktop;
  }
  std::string lower = platform::LowerCase(scheme);
  std::string key = lower == "https" ? "httpsProxy" : "httpProxy";
  if (!values[key].empty()) {
    finding.Reason = "its " + key + " applies to " + lower + " URLs";
    finding.Candidates.push_back(KdeProxy(values[key], source + " " + key));
  } else if (!values["socksProxy"].empty()) {
    finding.Reason = "its socksProxy applies to every scheme without a proxy of its own";
    TProxyCandidate socks = KdeProxy(values["socksProxy"], source + " socksProxy");
    if (socks.Kind == pkHttp) socks.Kind = pkSocks5;
    finding.Candidates.push_back(socks);
  } else {
    desktop.Note = "KDE ProxyType 1 names no proxy for " + lower + " URLs";
    return desktop;
  }
  desktop.Finding = finding;
  return desktop;
}

}  // namespace

TDesktopProxy ProxyFromDesktop(const std::string& scheme, const std::string& host, int32_t port,
                               const TEnvironmentLookup& environment,
                               const std::string& gsettings) {
  std::optional<std::string> current = environment("XDG_CURRENT_DESKTOP");
  if (current && platform::LowerCase(*current).find("kde") != std::string::npos) {
    return FromKde(scheme, host, port, environment);
  }
  return FromGnome(scheme, host, port, gsettings);
}

}  // namespace proxytest
