#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "discovery/bounded_run.h"
#include "discovery/pac_script.h"
#include "discovery/windows_proxy_list.h"
#include "discovery/winhttp_api.h"
#include "platform/utf16_text.h"

namespace proxytest {

namespace {

// The most of a request for the script that is read before it is answered.
constexpr int kMaxRequestBytes = 16384;
// How long the served script waits for a request's bytes.
constexpr DWORD kRequestWaitMs = 5000;

// Serves one script over HTTP on 127.0.0.1 to whoever asks, until it is destroyed: WinHTTP's
// evaluator takes scripts by URL only, and the script was fetched already, by this program's
// own client and within its limits.
class TScriptServer {
 public:
  explicit TScriptServer(const std::string& script) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
      throw EPacScriptError("PAC: Winsock did not start", pfLibrary);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      const int code = WSAGetLastError();
      Close();
      WSACleanup();
      throw EPacScriptError("PAC: cannot serve the script to WinHTTP on 127.0.0.1 (socket error " +
                                std::to_string(code) + ")",
                            pfLibrary);
    }
    port_ = ntohs(address.sin_port);
    reply_ =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
        "Content-Length: " +
        std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script;
    server_ = std::thread([this, listener = listener_] { Serve(listener); });
  }
  ~TScriptServer() {
    stopping_ = true;
    // Closing the listener ends the accept the server waits in.
    Close();
    server_.join();
    WSACleanup();
  }
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }

 private:
  void Serve(SOCKET listener) {
    while (!stopping_) {
      SOCKET peer = ::accept(listener, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      Answer(peer);
      ::closesocket(peer);
    }
  }

  // Reads the request up to its blank line, then sends the script.
  void Answer(SOCKET peer) const {
    DWORD wait = kRequestWaitMs;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
      const int count = ::recv(peer, buffer, sizeof buffer, 0);
      if (count <= 0) return;
      request.append(buffer, static_cast<size_t>(count));
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      const int count = ::send(peer, reply_.data() + sent,
                               static_cast<int>(std::min<size_t>(reply_.size() - sent, 65536)), 0);
      if (count <= 0) return;
      sent += static_cast<size_t>(count);
    }
    ::shutdown(peer, SD_SEND);
  }

  void Close() {
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::string reply_;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

// One evaluation by WinHTTP; runs apart from the caller (RunBounded), so it owns everything it
// uses, and its failure's kind travels back as the result's code.
TChildResult Evaluate(const std::string& script, const std::string& url, int32_t limit_ms) {
  try {
    TScriptServer server(script);
    TWinHttpHandle session(WinHttpOpen(L"proxytest", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.Get() == nullptr) {
      throw EPacScriptError(
          "PAC: WinHTTP did not open a session: " + WinHttpErrorText(GetLastError()), pfLibrary);
    }
    // Bounds the script's download where WinHTTP honours it; the run itself has the caller's.
    WinHttpSetTimeouts(session.Get(), limit_ms, limit_ms, limit_ms, limit_ms);
    const std::wstring script_url = platform::Utf16FromUtf8(server.Url());
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring target = platform::Utf16FromUtf8(url);
    const BOOL found = WinHttpGetProxyForUrl(session.Get(), target.c_str(), &options, &info);
    const DWORD code = found ? 0 : GetLastError();
    TGlobalText proxy;
    TGlobalText bypass;
    *proxy.Slot() = info.lpszProxy;
    *bypass.Slot() = info.lpszProxyBypass;
    if (!found) {
      throw EPacScriptError("PAC: FindProxyForURL failed: " + WinHttpErrorText(code), pfScript);
    }
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY || proxy.Text().empty()) {
      return {coAnswered, 0, "DIRECT"};
    }
    // The whole list, as Windows documents lpszProxy: a proxy server list.
    std::vector<TWindowsProxyEntry> entries;
    try {
      entries = ReadWindowsProxyList(proxy.Text(), "WinHTTP's answer");
    } catch (const EProxyDiscoveryError& error) {
      throw EPacScriptError(std::string("PAC: ") + error.what(), pfAnswer);
    }
    return {coAnswered, 0, WindowsListAsPacAnswer(entries)};
  } catch (const EPacScriptError& error) {
    return {coFailed, error.Fault, error.what()};
  }
}

}  // namespace

std::string EvaluatePacScript(const std::string& script, const std::string& url,
                              const std::string& /*host*/, const std::string& name,
                              int32_t limit_ms) {
  const int32_t limit = PacRunLimit(limit_ms);
  const TChildResult result =
      RunBounded([script, url, limit] { return Evaluate(script, url, limit); }, limit);
  return PacRunAnswer(result, name, limit, "left behind");
}

}  // namespace proxytest
