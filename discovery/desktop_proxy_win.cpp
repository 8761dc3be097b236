#include "discovery/desktop_proxy.h"

namespace proxytest {

// The Windows settings (WinHTTP's view of the Internet Options) are read by a discovery of
// their own; the Linux desktops' settings do not exist here, so `--proxy auto` goes on with
// the environment and PAC.
TDesktopProxy ProxyFromDesktop(const std::string&, const std::string&, int32_t,
                               const TEnvironmentLookup&, const std::string&) {
  TDesktopProxy desktop;
  desktop.Note = "no desktop proxy settings on Windows";
  return desktop;
}

}  // namespace proxytest
