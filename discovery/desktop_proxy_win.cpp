#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "discovery/desktop_proxy.h"
#include "discovery/windows_proxy_list.h"
#include "discovery/winhttp_api.h"
#include "platform/text.h"

namespace proxytest {

namespace {

// How long WPAD may look for a PAC file (DHCP, then DNS) before the settings go on without it.
constexpr int32_t kWpadLimitMs = 10000;

// The Internet Options of the current user's active connection, as the browsers read them.
struct TInternetOptions {
  bool AutoDetect = false;
  std::string AutoConfigUrl;
  std::string Proxy;
  std::string Bypass;
};

bool ReadInternetOptions(TInternetOptions& options, DWORD& error) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const BOOL read = WinHttpGetIEProxyConfigForCurrentUser(&config);
  error = read ? 0 : GetLastError();
  // Every string it returns is the caller's to free, whatever else happens.
  TGlobalText url;
  TGlobalText proxy;
  TGlobalText bypass;
  *url.Slot() = config.lpszAutoConfigUrl;
  *proxy.Slot() = config.lpszProxy;
  *bypass.Slot() = config.lpszProxyBypass;
  if (!read) return false;
  options.AutoDetect = config.fAutoDetect != FALSE;
  options.AutoConfigUrl = platform::Trim(url.Text());
  options.Proxy = platform::Trim(proxy.Text());
  options.Bypass = platform::Trim(bypass.Text());
  return true;
}

// One WPAD look-up, shared by the waiter and the thread that runs it, so that a look-up left
// behind at the limit ends by itself.
struct TWpadLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::string Url;
  DWORD Error = 0;
};

// WinHTTP's automatic detection: the PAC file's URL by DHCP, else by DNS; empty when it finds
// none within kWpadLimitMs, and `why` says what happened.
std::string DetectPacUrl(std::string& why) {
  auto lookup = std::make_shared<TWpadLookup>();
  std::thread([lookup] {
    TGlobalText url;
    const BOOL found = WinHttpDetectAutoProxyConfigUrl(
        WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, url.Slot());
    const DWORD error = found ? 0 : GetLastError();
    std::lock_guard<std::mutex> guard(lookup->Lock);
    lookup->Url = found ? platform::Trim(url.Text()) : std::string();
    lookup->Error = error;
    lookup->Finished = true;
    lookup->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->Lock);
  if (!lookup->Done.wait_for(lock, std::chrono::milliseconds(kWpadLimitMs),
                             [&] { return lookup->Finished; })) {
    why = "found no PAC file within " + std::to_string(kWpadLimitMs) + " ms";
    return std::string();
  }
  if (lookup->Url.empty()) {
    why = "found no PAC file (" +
          (lookup->Error != 0 ? WinHttpErrorText(lookup->Error) : std::string("no URL")) + ")";
  }
  return lookup->Url;
}

std::string SchemeReason(const TWindowsProxyEntry& entry, const std::string& scheme) {
  if (entry.ForScheme.empty()) return "its proxy applies to every scheme";
  if (entry.ForScheme == "socks" && scheme != "socks") {
    return "its socks= proxy applies to every scheme without a proxy of its own";
  }
  return "its " + entry.ForScheme + "= proxy applies to " + scheme + " URLs";
}

}  // namespace

TDesktopProxy ProxyFromDesktop(const std::string& scheme, const std::string& host, int32_t,
                               const TEnvironmentLookup&, const std::string&) {
  TDesktopProxy desktop;
  TInternetOptions options;
  DWORD error = 0;
  if (!ReadInternetOptions(options, error)) {
    desktop.Note = "the Windows settings cannot be read (" + WinHttpErrorText(error) + ")";
    return desktop;
  }
  desktop.Desktop = "Windows";
  // As the browsers: automatic detection first, then the configuration script, then the
  // proxy server.
  std::string detection = "automatic detection off";
  if (options.AutoDetect) {
    std::string why;
    const std::string url = DetectPacUrl(why);
    if (!url.empty()) {
      desktop.Mode = "wpad";
      desktop.PacUrl = url;
      desktop.PacSource = "WPAD: PAC " + url;
      return desktop;
    }
    detection = "automatic detection " + why;
  }
  if (!options.AutoConfigUrl.empty()) {
    desktop.Mode = "auto";
    desktop.PacUrl = options.AutoConfigUrl;
    desktop.PacSource = "Windows settings: PAC " + options.AutoConfigUrl;
    return desktop;
  }
  if (options.Proxy.empty()) {
    desktop.Mode = "none";
    desktop.Note = "Windows settings: no proxy server, no configuration script, " + detection;
    return desktop;
  }
  desktop.Mode = "manual";
  const std::string source = "Windows settings: " + options.Proxy;
  TProxyFinding finding;
  finding.Source = source;
  if (auto entry = MatchWindowsBypass(options.Bypass, host)) {
    finding.Reason = "the host matches its bypass entry \"" + *entry + "\"";
    finding.Candidates.push_back(TProxyCandidate{});
    desktop.Finding = finding;
    return desktop;
  }
  const std::string lower = platform::LowerCase(scheme);
  const std::optional<TWindowsProxyEntry> entry =
      WindowsProxyForScheme(ReadWindowsProxyList(options.Proxy, source), lower);
  if (!entry) {
    desktop.Note = "Windows settings: its proxy server " + options.Proxy + " names none for " +
                   lower + " URLs";
    return desktop;
  }
  finding.Reason = SchemeReason(*entry, lower);
  finding.Candidates.push_back(entry->Candidate);
  desktop.Finding = finding;
  return desktop;
}

}  // namespace proxytest
