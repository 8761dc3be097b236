#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/proxy_candidate.h"
#include "discovery/proxy_environment.h"

namespace proxytest {

// What the desktop's proxy settings say for one URL.
// POSIX: the desktop is KDE when XDG_CURRENT_DESKTOP names it (its settings are
// ~/.config/kioslaverc, read as a file), and otherwise GNOME when the gsettings program knows
// the schema org.gnome.system.proxy (read by running it, so no desktop library is linked and a
// private backend set in the environment, GSETTINGS_BACKEND, is honoured).
// Windows: the Internet Options, as the browsers read them (WinHttpGetIEProxyConfigForCurrentUser):
// "automatically detect settings" first (WinHTTP's WPAD, DHCP then DNS, within a limit), then
// the configuration script's URL, then the proxy server ("a:1" for every scheme or
// "http=a:1;https=b:2") with its bypass list.
struct TDesktopProxy {
  // "GNOME", "KDE" or "Windows"; empty when no desktop settings could be read.
  std::string Desktop;
  // "none", "manual", "auto" (a PAC file), or the desktop's own word for a mode not used here.
  std::string Mode;
  // The automatic-configuration URL, in mode "auto" (and "wpad": the one WPAD found).
  std::string PacUrl;
  // The name of the PAC file's source for the report ("Windows settings: PAC <url>"); empty
  // for "PAC file <url> (<desktop> automatic configuration)".
  std::string PacSource;
  // In mode "manual": the proxy for the URL, or DIRECT for a host of the ignore list.
  std::optional<TProxyFinding> Finding;
  // Why the desktop names no proxy, when it does not.
  std::string Note;
};

// Reads the desktop's settings for a URL of this scheme, host and port. `environment` gives
// XDG_CURRENT_DESKTOP, XDG_CONFIG_HOME and HOME; `gsettings` is the program to run (both
// unused on Windows).
TDesktopProxy ProxyFromDesktop(const std::string& scheme, const std::string& host, int32_t port,
                               const TEnvironmentLookup& environment,
                               const std::string& gsettings = "gsettings");

}  // namespace proxytest
