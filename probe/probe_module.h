#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/proxy_click.h"
#include "platform/exception.h"

namespace proxytest {

// A module file that cannot be used: the message names the file and the line.
class EProbeConfigError : public EException {
 public:
  using EException::EException;
};

// One module of the probe's file, shaped like the blackbox exporter's http prober where the two
// overlap. Secrets are read from the files the administrator names, never from the module file.
struct TProbeModule {
  std::string Name;
  int32_t TimeoutMs = 5000;
  std::string Method = "GET";         // GET or POST: the click's two methods
  std::vector<int> ValidStatusCodes;  // empty: any 2xx
  std::string ProxyUrl;               // "http://host:port", "https://host:port", "auto"
  std::string ProxyAuth = "any";      // any, basic, digest, ntlm, negotiate
  std::string ProxyUser;
  std::string ProxyPassword;  // read from proxy_password_file
  std::string CaFile;
  bool InsecureSkipVerify = false;
  std::string BasicAuthUser;                // the origin's credentials
  std::string BasicAuthPassword;            // from basic_auth's password_file
  std::vector<std::string> AllowedTargets;  // URL patterns; empty: any target
  // A SOCKS 5 server the connections go through: socks5:// (the name looked up here) or
  // socks5h:// (left to the server); empty for none.
  std::string SocksUrl;
  std::string SocksUser;
  std::string SocksPassword;  // read from socks_password_file
  // Runs the diagnosis (every hop checked on its own) in place of one click.
  bool Diagnose = false;
};

// Reads the modules of YAML text (`modules: NAME: {prober: http, timeout, http: {...}}`).
// source names the file in messages; a password file is read relative to the working folder.
std::map<std::string, TProbeModule> ParseProbeModules(const std::string& text,
                                                      const std::string& source);
std::map<std::string, TProbeModule> LoadProbeModules(const std::string& path);

// True when url matches one of the module's patterns ('*' stands for any run of characters,
// the rest is compared without regard to case), or the module has none.
bool TargetAllowed(const TProbeModule& module, std::string_view url);

// The window's fields of a click of the module against target: the URL (with basic_auth's
// credentials as its user info), the proxy ("auto" for proxy_url auto, none when not given),
// the proxy's user and password, the method.
TProxyTestFields FieldsOf(const TProbeModule& module, const std::string& target);

// The ForcedAuthScheme of proxy_auth: "" for any, else the client's scheme name.
std::string ForcedSchemeOf(const TProbeModule& module);

}  // namespace proxytest
