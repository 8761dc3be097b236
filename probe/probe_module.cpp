#include "probe/probe_module.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "message/text_helpers.h"
#include "platform/text.h"

namespace proxytest {

namespace {

class TModuleReader {
 public:
  explicit TModuleReader(std::string source) : source_(std::move(source)) {}

  [[noreturn]] void Fail(const YAML::Node& node, const std::string& what) const {
    const YAML::Mark mark = node.Mark();
    std::string where = source_;
    if (!mark.is_null()) where += ":" + std::to_string(mark.line + 1);
    throw EProbeConfigError(where + ": " + what);
  }

  // Every key of map must be one of known; the first other is the error.
  void OnlyKeys(const YAML::Node& map, const std::set<std::string>& known,
                const std::string& where) const {
    if (!map.IsMap()) Fail(map, where + " must be a map");
    for (const auto& entry : map) {
      const std::string key = entry.first.as<std::string>();
      if (known.count(key) == 0) Fail(entry.first, "unknown key \"" + key + "\" in " + where);
    }
  }

  std::string Text(const YAML::Node& node, const std::string& key) const {
    if (!node.IsScalar()) Fail(node, key + " must be a text");
    return node.as<std::string>();
  }

  bool Flag(const YAML::Node& node, const std::string& key) const {
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
      Fail(node, key + " must be true or false");
    }
    return value;
  }

  // A Prometheus duration: "5s", "500ms", "1m30s".
  int32_t Duration(const YAML::Node& node, const std::string& key) const {
    const std::string text = Text(node, key);
    long long total = 0;
    size_t at = 0;
    if (text.empty()) Fail(node, key + " must be a duration such as 5s");
    while (at < text.size()) {
      size_t digits = at;
      while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
      }
      size_t unit_end = digits;
      while (unit_end < text.size() && std::isalpha(static_cast<unsigned char>(text[unit_end]))) {
        ++unit_end;
      }
      if (digits == at || digits - at > 9) Fail(node, key + " must be a duration such as 5s");
      const long long count = std::stoll(text.substr(at, digits - at));
      const std::string unit = text.substr(digits, unit_end - digits);
      const long long scale = unit == "ms"  ? 1
                              : unit == "s" ? 1000
                              : unit == "m" ? 60000
                              : unit == "h" ? 3600000
                                            : 0;
      if (scale == 0) Fail(node, key + " must be a duration such as 5s");
      total += count * scale;
      if (total > INT32_MAX) Fail(node, key + " is too long");
      at = unit_end;
    }
    if (total <= 0) Fail(node, key + " must be more than 0");
    return static_cast<int32_t>(total);
  }

  std::string SecretFile(const YAML::Node& node, const std::string& key) const {
    const std::string path = Text(node, key);
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail(node, key + " " + path + " cannot be read");
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  void ReadTls(const YAML::Node& tls, TProbeModule& module) const {
    OnlyKeys(tls, {"ca_file", "insecure_skip_verify"}, "tls_config");
    if (tls["ca_file"]) module.CaFile = Text(tls["ca_file"], "ca_file");
    if (tls["insecure_skip_verify"]) {
      module.InsecureSkipVerify = Flag(tls["insecure_skip_verify"], "insecure_skip_verify");
    }
  }

  void ReadBasicAuth(const YAML::Node& auth, TProbeModule& module) const {
    // No password in the module file itself: only the file that holds it.
    OnlyKeys(auth, {"username", "password_file"}, "basic_auth");
    if (auth["username"]) module.BasicAuthUser = Text(auth["username"], "username");
    if (auth["password_file"]) {
      module.BasicAuthPassword = SecretFile(auth["password_file"], "password_file");
    }
  }

  // The diagnosis checks the hops of a proxy, each on its own connection, and judges the
  // certificate itself: what it cannot honour is refused rather than left out unsaid.
  void CheckDiagnose(const YAML::Node& http, const TProbeModule& module) const {
    if (!module.Diagnose) return;
    if (module.ProxyUrl.empty()) Fail(http["diagnose"], "diagnose needs a proxy_url");
    if (http["socks_url"]) Fail(http["socks_url"], "diagnose does not go through socks_url");
    if (module.InsecureSkipVerify) {
      Fail(http["diagnose"],
           "diagnose checks the certificate: insecure_skip_verify cannot go with it");
    }
  }

  void ReadHttp(const YAML::Node& http, TProbeModule& module) const {
    OnlyKeys(http,
             {"method", "valid_status_codes", "proxy_url", "tls_config", "basic_auth", "proxy_auth",
              "proxy_user", "proxy_password_file", "allowed_targets", "socks_url", "socks_user",
              "socks_password_file", "diagnose"},
             "http");
    if (http["method"]) {
      module.Method = platform::UpperCase(Text(http["method"], "method"));
      if (module.Method != "GET" && module.Method != "POST") {
        Fail(http["method"], "method must be GET or POST");
      }
    }
    if (const YAML::Node codes = http["valid_status_codes"]) {
      if (!codes.IsSequence()) Fail(codes, "valid_status_codes must be a list");
      for (const auto& code : codes) {
        int value = 0;
        if (!code.IsScalar() || !YAML::convert<int>::decode(code, value) || value < 100 ||
            value > 999) {
          Fail(code, "valid_status_codes holds a status that is no number from 100 to 999");
        }
        module.ValidStatusCodes.push_back(value);
      }
    }
    if (http["proxy_url"]) {
      module.ProxyUrl = Text(http["proxy_url"], "proxy_url");
      if (module.ProxyUrl != "auto" && !platform::StartsText("http://", module.ProxyUrl) &&
          !platform::StartsText("https://", module.ProxyUrl)) {
        Fail(http["proxy_url"], "proxy_url must be auto, http://HOST:PORT or https://HOST:PORT");
      }
    }
    if (http["tls_config"]) ReadTls(http["tls_config"], module);
    if (http["basic_auth"]) ReadBasicAuth(http["basic_auth"], module);
    if (http["proxy_auth"]) {
      module.ProxyAuth = platform::LowerCase(Text(http["proxy_auth"], "proxy_auth"));
      static const std::set<std::string> schemes = {"any", "basic", "digest", "ntlm", "negotiate"};
      if (schemes.count(module.ProxyAuth) == 0) {
        Fail(http["proxy_auth"], "proxy_auth must be any, basic, digest, ntlm or negotiate");
      }
    }
    if (http["proxy_user"]) module.ProxyUser = Text(http["proxy_user"], "proxy_user");
    if (http["proxy_password_file"]) {
      module.ProxyPassword = SecretFile(http["proxy_password_file"], "proxy_password_file");
    }
    if (http["socks_url"]) {
      module.SocksUrl = Text(http["socks_url"], "socks_url");
      const size_t colon = module.SocksUrl.rfind(':');
      const size_t start = module.SocksUrl.find("://");
      if ((!platform::StartsText("socks5://", module.SocksUrl) &&
           !platform::StartsText("socks5h://", module.SocksUrl)) ||
          colon == std::string::npos || colon < start + 3 || colon == start + 3 ||
          colon + 1 == module.SocksUrl.size() ||
          module.SocksUrl.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
        Fail(http["socks_url"], "socks_url must be socks5://HOST:PORT or socks5h://HOST:PORT");
      }
    }
    if (http["socks_user"]) module.SocksUser = Text(http["socks_user"], "socks_user");
    if (http["socks_password_file"]) {
      module.SocksPassword = SecretFile(http["socks_password_file"], "socks_password_file");
    }
    if (http["diagnose"]) {
      module.Diagnose = Flag(http["diagnose"], "diagnose");
      CheckDiagnose(http, module);
    }
    if (const YAML::Node targets = http["allowed_targets"]) {
      if (!targets.IsSequence()) Fail(targets, "allowed_targets must be a list");
      for (const auto& target : targets) {
        module.AllowedTargets.push_back(Text(target, "allowed_targets"));
      }
    }
  }

  TProbeModule ReadModule(const std::string& name, const YAML::Node& node) const {
    OnlyKeys(node, {"prober", "timeout", "http"}, "module " + name);
    TProbeModule module;
    module.Name = name;
    if (!node["prober"] || Text(node["prober"], "prober") != "http") {
      Fail(node["prober"] ? node["prober"] : node, "module " + name + ": prober must be http");
    }
    if (node["timeout"]) module.TimeoutMs = Duration(node["timeout"], "timeout");
    if (node["http"]) ReadHttp(node["http"], module);
    return module;
  }

  std::map<std::string, TProbeModule> Read(const YAML::Node& root) const {
    if (!root.IsMap()) Fail(root, "the file must hold a map with modules");
    OnlyKeys(root, {"modules"}, "the file");
    const YAML::Node modules = root["modules"];
    if (!modules || !modules.IsMap() || modules.size() == 0) {
      Fail(modules ? modules : root, "modules must name at least one module");
    }
    std::map<std::string, TProbeModule> result;
    for (const auto& entry : modules) {
      const std::string name = entry.first.as<std::string>();
      result.emplace(name, ReadModule(name, entry.second));
    }
    return result;
  }

 private:
  std::string source_;
};

}  // namespace

std::map<std::string, TProbeModule> ParseProbeModules(const std::string& text,
                                                      const std::string& source) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw EProbeConfigError(source + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
  try {
    return TModuleReader(source).Read(root);
  } catch (const YAML::Exception& error) {
    throw EProbeConfigError(source + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
}

std::map<std::string, TProbeModule> LoadProbeModules(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EProbeConfigError(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  return ParseProbeModules(text.str(), path);
}

bool TargetAllowed(const TProbeModule& module, std::string_view url) {
  if (module.AllowedTargets.empty()) return true;
  for (const std::string& pattern : module.AllowedTargets) {
    if (WildcardMatch(pattern, url, false)) return true;
  }
  return false;
}

TProxyTestFields FieldsOf(const TProbeModule& module, const std::string& target) {
  TProxyTestFields fields;
  fields.Url = target;
  if (!module.BasicAuthUser.empty()) {
    // The client answers an origin's 401 with the URL's user info.
    const size_t host = target.find("//") + 2;
    fields.Url = target.substr(0, host) + module.BasicAuthUser + ":" + module.BasicAuthPassword +
                 "@" + target.substr(host);
  }
  fields.ProxyUser = module.ProxyUser;
  fields.ProxyPassword = module.ProxyPassword;
  fields.ItemIndex = module.Method == "POST" ? 1 : 0;
  if (module.ProxyUrl == "auto") {
    fields.ProxyServer = "auto";
  } else if (module.ProxyUrl.empty()) {
    fields.ProxyPort = "0";
  } else {
    std::string proxy = module.ProxyUrl;
    while (!proxy.empty() && proxy.back() == '/')
      proxy.pop_back();
    const TProxyFieldParts parts = SplitProxyField(proxy);
    fields.ProxyServer = parts.Host;
    fields.ProxyOverTls = parts.OverTls;
    fields.ProxyPort = parts.Port.value_or(parts.OverTls ? "443" : "80");
  }
  return fields;
}

std::string ForcedSchemeOf(const TProbeModule& module) {
  if (module.ProxyAuth == "basic") return "Basic";
  if (module.ProxyAuth == "digest") return "Digest";
  if (module.ProxyAuth == "ntlm") return "NTLM";
  if (module.ProxyAuth == "negotiate") return "Negotiate";
  return std::string();
}

}  // namespace proxytest
