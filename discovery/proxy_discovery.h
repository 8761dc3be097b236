#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/desktop_proxy.h"
#include "discovery/proxy_candidate.h"
#include "discovery/proxy_environment.h"

namespace proxytest {

// Where to look and how to fetch.
struct TProxyDiscoveryOptions {
  // A PAC file named by the user (--pac, or the settings' PacUrl): an http:// or https:// URL,
  // a file:// URL or a path. Empty for none.
  std::string PacLocation;
  TEnvironmentLookup Environment = ProcessEnvironment;
  // The program that reads GNOME's settings.
  std::string Gsettings = "gsettings";
  // Trusted roots for a PAC file fetched over https; empty for the system's bundle.
  std::string CaFile;
  // Limit of the PAC fetch's connect and reads, milliseconds.
  int32_t PacTimeoutMs = 10000;
};

// The answer: the source that won (with why), its ways to try in order, and what was looked at
// before it and why it did not apply.
struct TProxyDiscovery {
  TProxyFinding Winner;
  std::vector<std::string> Passed;
};

// Finds the proxy for the URL: the environment first (curl's variables), then the desktop's
// settings (a manual proxy, or its automatic-configuration URL), then the PAC file of the
// options; DIRECT when none names one. A PAC file is fetched straight from its server, never
// through a proxy. Raises EProxyDiscoveryError (EPacScriptError for PAC failures) for a value
// or a script that cannot be used.
TProxyDiscovery DiscoverProxy(const std::string& url, const TProxyDiscoveryOptions& options);

// The text of a PAC file: fetched with the HTTP client for http:// and https:// URLs, read from
// disk for file:// URLs and paths.
std::string FetchPacScript(const std::string& location, const TProxyDiscoveryOptions& options);

}  // namespace proxytest
