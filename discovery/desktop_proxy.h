#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "discovery/proxy_candidate.h"
#include "discovery/proxy_environment.h"

namespace proxytest {

// What the desktop's proxy settings say for one URL. The desktop is KDE when
// XDG_CURRENT_DESKTOP names it (its settings are ~/.config/kioslaverc, read as a file), and
// otherwise GNOME when the gsettings program knows the schema org.gnome.system.proxy (read by
// running it, so no desktop library is linked and a private backend set in the environment,
// GSETTINGS_BACKEND, is honoured).
struct TDesktopProxy {
  // "GNOME" or "KDE"; empty when no desktop settings could be read.
  std::string Desktop;
  // "none", "manual", "auto" (a PAC file), or the desktop's own word for a mode not used here.
  std::string Mode;
  // The automatic-configuration URL, in mode "auto".
  std::string PacUrl;
  // In mode "manual": the proxy for the URL, or DIRECT for a host of the ignore list.
  std::optional<TProxyFinding> Finding;
  // Why the desktop names no proxy, when it does not.
  std::string Note;
};

// Reads the desktop's settings for a URL of this scheme, host and port. `environment` gives
// XDG_CURRENT_DESKTOP, XDG_CONFIG_HOME and HOME; `gsettings` is the program to run.
TDesktopProxy ProxyFromDesktop(const std::string& scheme, const std::string& host, int32_t port,
                               const TEnvironmentLookup& environment,
                               const std::string& gsettings = "gsettings");

}  // namespace proxytest
