#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "socket/io_handler.h"
#include "socket/socket_handle.h"
#include "socket/socks_info.h"

namespace proxytest {

// The plain-socket IO handler: owns one TSocketHandle and connects it to a host and port,
// directly or through the SOCKS server of SocksInfo, optionally with a connect time-out.
class TIOHandlerSocket : public TIOHandler {
 public:
  explicit TIOHandlerSocket(platform::TFrameworkComponent* owner = nullptr);
  ~TIOHandlerSocket() override;

  void CloseTransport() override;
  // Allocates, binds, resolves and connects, then runs the SOCKS handshake. timeout_ms is
  // DefaultTimeLimit or 0 (the default connect), NoTimeLimit or a positive limit; a limit
  // bounds the name's lookup, the TCP connect and the SOCKS handshake together.
  void ConnectTransport(const std::string& host, int32_t port, const std::string& bound_ip,
                        int32_t bound_port, int32_t bound_port_low, int32_t bound_port_high,
                        int32_t timeout_ms) override;
  bool IsTransportOpen() override;
  // Creates Endpoint, or resets its state (closing a socket left open).
  void PrepareTransport() override;
  bool WaitReadable(int32_t timeout_ms) override;
  // Raise EClosedSocket "Disconnected." when the transport is not open.
  int32_t ReceiveBytes(void* buffer, int32_t count) override;
  // Not while the anti-freeze hook runs (it runs from the readiness wait), nor with a wait
  // under a low-water mark (that wait looks at the queue between slices).
  bool ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms, int32_t& received) override;
  // Sets SO_RCVLOWAT when the socket does not have the mark yet; waits under a mark above 1
  // look at the queue between short slices, so that fewer owed bytes than the mark still
  // arrive within the wait's limit.
  void SetReceiveLowWater(int32_t bytes) override;
  int32_t SendBytes(const void* buffer, int32_t count) override;

  // The socket; nullptr until the first PrepareTransport.
  TSocketHandle* Endpoint() const { return endpoint_.get(); }

  // The SOCKS settings, created on demand (svNoSocks, port 1080) and owned by the handler.
  TSocksInfo* SocksInfo();
  // nullptr clears; an object without owner is copied into the handler's own settings; an
  // object with an owner is linked (and dropped when it is destroyed).
  void SetSocksInfo(TSocksInfo* socks_info);

  // When false, Nagle's algorithm is switched off before connecting.
  bool UseNagle = true;
  // A fixed receive buffer (SO_RCVBUF) in bytes for each connection; 0 keeps the kernel's
  // auto-tuning, which grows the buffer as a long or fast link needs.
  int32_t ReceiveBufferSize = 0;

 protected:
  void Notification(platform::TFrameworkComponent* component,
                    platform::TOperation operation) override;
  // The connect with a time-out (NoTimeLimit or positive), in steps on the calling thread.
  virtual void ConnectWithTimeout(int32_t timeout_ms);
  // Sets the socket options and connects the allocated socket to its peer address.
  void ConnectToAddress(TSocketHandle& endpoint, int32_t timeout_ms);
  // Waits up to step_ms for the pending connect to finish; true when it has (either way).
  // A seam for tests that need a connect that never finishes.
  virtual bool WaitConnectStep(int32_t step_ms);

  std::unique_ptr<TSocketHandle> endpoint_;

  // Sets SO_SNDTIMEO to SendTimeout when the socket does not have it yet.
  void ApplySendTimeout();
  // The kernel's receive defaults again (no mark, no receive time-out), for a reader that
  // waits by itself (a TLS session).
  void ResetReceiveOptions();
  // The readiness wait under the low-water mark in effect.
  bool WaitForLowWater(int32_t timeout_ms);
  // Starts the record of applied options anew when the socket is not the one they were
  // applied to.
  void TrackSocketOptions();

 private:
  // Sets SO_RCVTIMEO (ms, 0 for none) when the socket does not have it yet.
  void ApplyReceiveTimeout(int32_t timeout_ms);
  // A receive that waits wait_ms (positive) in all, signals or not; -1 with WSAEWOULDBLOCK or
  // kReceiveTimedOut when the time ran out. One source per platform: under SO_RCVTIMEO on
  // POSIX, a wait for readability and a receive on Windows.
  int32_t ReceiveWithin(void* buffer, int32_t count, int32_t wait_ms);
  // A receive under the low-water mark in effect that waits wait_ms (NoTimeLimit: without
  // limit), and looks every kLowWaterSliceMs whether fewer bytes than the mark came; false when
  // the platform waits for the mark only apart from the receive (WaitForLowWater). One source
  // per platform.
  bool ReceiveUnderLowWater(void* buffer, int32_t count, int32_t wait_ms, int32_t& received);
  // How long a wait under a low-water mark sleeps before it looks whether fewer bytes than the
  // mark came: the most a slow peer's bytes, or the end of a chunked body waited for under the
  // mark of its bulk, wait in the socket before they are read.
  static constexpr int32_t kLowWaterSliceMs = 1;
  // One send under SO_SNDTIMEO: -1 with WSAEWOULDBLOCK when the send time-out ran out, on
  // every platform (one source per platform).
  int32_t SendWithinTimeout(const void* buffer, int32_t count);
  // SO_SNDTIMEO, SO_RCVTIMEO and SO_RCVLOWAT as applied to the socket applied_to_socket_.
  TSocketId applied_to_socket_ = InvalidSocket;
  int32_t applied_send_timeout_ = 0;
  int32_t applied_receive_timeout_ = 0;
  int32_t applied_low_water_ = 1;
  TSocksInfo* CreateOwnSocksInfo();
  void ForgetSocksInfo();
  // True when the connect finished at once; raises when it failed at once.
  bool StartPendingConnect();
  // Reads the connect's result, returns the socket to blocking mode and reads back both
  // addresses; raises the connect's failure.
  void FinishPendingConnect();

  std::unique_ptr<TSocksInfo> own_socks_info_;  // when the settings have no owner
  TSocksInfo* socks_info_ = nullptr;            // own_socks_info_ or a linked one
};

}  // namespace proxytest
