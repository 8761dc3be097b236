#include "probe/web_config.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "probe/probe_module.h"

namespace proxytest {

namespace {

[[noreturn]] void Fail(const std::string& source, const YAML::Node& node, const std::string& what) {
  std::string where = source;
  if (!node.Mark().is_null()) where += ":" + std::to_string(node.Mark().line + 1);
  throw EProbeConfigError(where + ": " + what);
}

void OnlyKeys(const std::string& source, const YAML::Node& map,
              std::initializer_list<const char*> known, const std::string& where) {
  if (!map.IsMap()) Fail(source, map, where + " must be a map");
  for (const auto& entry : map) {
    const std::string key = entry.first.as<std::string>();
    bool found = false;
    for (const char* name : known)
      found = found || key == name;
    if (!found) Fail(source, entry.first, "unknown key \"" + key + "\" in " + where);
  }
}

std::string FileText(const std::string& source, const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) Fail(source, node, key + " must be a file name");
  const std::string path = node.as<std::string>();
  std::ifstream file(path, std::ios::binary);
  if (!file) Fail(source, node, key + " " + path + " cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool IsBcrypt(const std::string& hash) {
  return hash.size() == 60 && hash[0] == '$' && hash[1] == '2' && hash[3] == '$';
}

// Compares all of both, so the time taken tells nothing of where they differ.
bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

TWebConfig Read(const std::string& source, const YAML::Node& root) {
  TWebConfig config;
  if (root.IsNull()) return config;
  OnlyKeys(source, root, {"tls_server_config", "basic_auth_users"}, "the file");
  if (const YAML::Node tls = root["tls_server_config"]) {
    OnlyKeys(source, tls, {"cert_file", "key_file"}, "tls_server_config");
    if (!tls["cert_file"] || !tls["key_file"]) {
      Fail(source, tls, "tls_server_config needs both cert_file and key_file");
    }
    config.CertPem = FileText(source, tls["cert_file"], "cert_file");
    config.KeyPem = FileText(source, tls["key_file"], "key_file");
  }
  if (const YAML::Node users = root["basic_auth_users"]) {
    if (!users.IsMap()) Fail(source, users, "basic_auth_users must be a map");
    for (const auto& entry : users) {
      const std::string hash = entry.second.IsScalar() ? entry.second.as<std::string>() : "";
      if (!IsBcrypt(hash)) {
        Fail(source, entry.second,
             "the password of " + entry.first.as<std::string>() + " is no bcrypt hash");
      }
      config.Users[entry.first.as<std::string>()] = hash;
    }
  }
  return config;
}

}  // namespace

bool TWebConfig::Allows(const std::string& user, const std::string& password) const {
  const auto found = Users.find(user);
  if (found == Users.end()) return false;
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(password.c_str(), found->second.c_str(), data.get());
  const bool same = hashed != nullptr && hashed[0] != '*' && SameBytes(hashed, found->second);
  // The work area held the password on its way to the hash.
  explicit_bzero(data.get(), sizeof(crypt_data));
  return same;
}

TWebConfig ParseWebConfig(const std::string& text, const std::string& source) {
  try {
    return Read(source, YAML::Load(text));
  } catch (const YAML::Exception& error) {
    throw EProbeConfigError(source + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg);
  }
}

TWebConfig LoadWebConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw EProbeConfigError(path + ": cannot be read");
  std::ostringstream text;
  text << file.rdbuf();
  return ParseWebConfig(text.str(), path);
}

}  // namespace proxytest
