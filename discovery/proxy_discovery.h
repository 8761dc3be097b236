#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/desktop_proxy.h"
#include "discovery/pac_script.h"
#include "discovery/proxy_candidate.h"
#include "discovery/proxy_environment.h"
#include "platform/deadline.h"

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
  // Limit of FindProxyForURL's run, milliseconds: the connect limit (PacRunLimit), never none.
  int32_t PacRunLimitMs = kDefaultPacRunLimitMs;
  // The caller's own deadline (a probe's), none by default: the PAC fetch as a whole and
  // FindProxyForURL's run end by it, and a PAC file it cut off raises rather than falls back.
  platform::TDeadline Deadline{0};
  // Told the password of a PAC URL's user info (as written and percent-decoded) before the URL
  // shows in any finding or message, so that the caller's mask hides it.
  std::function<void(const std::string& secret)> OnSecret;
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
// through a proxy; one that cannot be used (EPacScriptError::Unusable: not fetched, a script
// that does not parse or raises, an answer that is no list of ways) gives the "fallback"
// finding, DIRECT, whose reason names the file and why. Raises EProxyDiscoveryError for a value
// that cannot be used, EPacScriptError for a PAC run out of time or a missing pacparser.
TProxyDiscovery DiscoverProxy(const std::string& url, const TProxyDiscoveryOptions& options);

// The text of a PAC file: fetched with the HTTP client for http:// and https:// URLs, read from
// disk for file:// URLs and paths.
std::string FetchPacScript(const std::string& location, const TProxyDiscoveryOptions& options);

}  // namespace proxytest
