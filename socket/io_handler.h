#pragma once

#include <cstdint>
#include <string>

#include "component/component.h"

namespace proxytest {

// The transport seam between a connection and a socket, plain or TLS. A connection never
// touches a socket itself: it prepares, connects, waits, receives, sends and closes through
// these operations. Destroying any IO handler first closes its transport.
class TIOHandler : public TComponent {
 public:
  explicit TIOHandler(platform::TFrameworkComponent* owner = nullptr) : TComponent(owner) {}
  // Derived handlers call CloseTransport in their own destructor (a virtual call from here
  // would no longer reach them).
  ~TIOHandler() override = default;

  // Hook for a server after it accepted a connection onto this handler.
  virtual void AfterServerAccept() {}
  virtual void CloseTransport() {}
  virtual void ConnectTransport(const std::string& host, int32_t port, const std::string& bound_ip,
                                int32_t bound_port, int32_t bound_port_low, int32_t bound_port_high,
                                int32_t timeout_ms) {
    (void)host, (void)port, (void)bound_ip, (void)bound_port, (void)bound_port_low,
        (void)bound_port_high, (void)timeout_ms;
  }
  virtual bool IsTransportOpen() = 0;
  virtual void PrepareTransport() {}
  // NoTimeLimit, 0 (poll) or a positive number of milliseconds; true when data (or a close)
  // is waiting.
  virtual bool WaitReadable(int32_t timeout_ms) = 0;
  // Bytes received, 0 on an orderly close by the peer, -1 on a socket error.
  virtual int32_t ReceiveBytes(void* buffer, int32_t count) = 0;
  // What ReceiveWaiting gives when nothing came within its wait.
  static constexpr int32_t kReceiveTimedOut = -2;
  // A receive that waits for the bytes in the same system call, at most wait_ms (NoTimeLimit,
  // 0 for not at all, or positive): true, with ReceiveBytes' result or kReceiveTimedOut in
  // received. False when the handler cannot receive that way now (the default): the caller
  // then waits with WaitReadable and receives after it.
  virtual bool ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms, int32_t& received) {
    (void)buffer, (void)count, (void)wait_ms, (void)received;
    return false;
  }
  // The fewest bytes a readiness wait waits for, when the reader knows that at least so many
  // are owed (the rest of a body of known length); 1 otherwise. A peer that sends in small
  // pieces then wakes the reader once for many of them. A handler that cannot count the
  // owed bytes on its transport (TLS records) ignores it, as does the default.
  virtual void SetReceiveLowWater(int32_t bytes) { (void)bytes; }
  // Bytes sent, -1 on a socket error; -1 with WSAEWOULDBLOCK when the peer took nothing
  // within SendTimeout.
  virtual int32_t SendBytes(const void* buffer, int32_t count) = 0;
  // Is TLS in use: the bytes to the peer the requests are for go through a TLS session (a TLS
  // handler out of plain transfer). A session with a proxy that carries plain transfer inside it
  // does not count. Never on a handler without TLS.
  virtual bool TlsInUse() const { return false; }
  // The last TLS session ended by the peer closing the connection without close_notify: a body
  // read until the close may have been cut.
  virtual bool EndedWithoutCloseNotify() const { return false; }

  // How long a send waits for the peer to take a byte, in ms; 0 = without limit.
  int32_t SendTimeout = 0;
  // How long a receive after the readiness wait may wait for the rest of what it began (a TLS
  // record of which only the first bytes came), in ms; 0 = without limit. Running out raises
  // EReadTimeout. The connection sets it to what its read time-out has left.
  int32_t ReceiveTimeout = 0;
};

}  // namespace proxytest
