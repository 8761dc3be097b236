#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The system's address list (netdb.h on POSIX, ws2tcpip.h on Windows).
struct addrinfo;

namespace proxytest::platform {

// A getaddrinfo run on a thread of its own, so the caller can wait for it in slices and stop
// waiting (a cancel). glibc's lookup cannot be interrupted: an abandoned lookup runs on alone
// and its answer is freed by whichever side lets go last, the caller or the thread. The thread
// touches nothing but its own state, so it may outlive every other object of the program.
class TNameLookup {
 public:
  // Starts the lookup of the host's stream addresses of the family (AF_UNSPEC for both). When
  // no thread can be started, the lookup runs here and is over on return.
  TNameLookup(const std::string& host, int family);
  // Abandons a lookup still running.
  ~TNameLookup();
  TNameLookup(const TNameLookup&) = delete;
  TNameLookup& operator=(const TNameLookup&) = delete;

  // Waits up to timeout_ms (0 only looks); true once the lookup is over.
  bool Wait(int32_t timeout_ms);
  // Once over: getaddrinfo's result (0 or an EAI_* code; on Windows the Windows Sockets code,
  // as 11001), the errno it left (WSAGetLastError on Windows), and its answer (owned by the
  // lookup; null on failure). On Windows the caller has started Winsock (WSAStartup).
  int Result() const;
  int SystemError() const;
  const addrinfo* Answer() const;

 private:
  struct TState;
  std::shared_ptr<TState> state_;

  // The system's call and its release, one source per platform.
  static int SystemLookup(const std::string& host, int family, addrinfo*& found, int& system_error);
  static void SystemRelease(addrinfo* answer);
};

}  // namespace proxytest::platform
