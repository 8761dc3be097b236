#pragma once

#include <cstdint>
#include <string>

#include "platform/exception.h"
#include "platform/time_limits.h"
#include "tcp/tcp_connection.h"

namespace proxytest {

// OpenConnection while the IO handler's transport is open.
class EAlreadyConnected : public EException {
 public:
  EAlreadyConnected() : EException("Already connected.") {}
  using EException::EException;
};

// The connection that connects out to Host and Port, optionally from a bound local address.
// It creates a socket IO handler for itself when none is assigned (and frees it on
// CloseConnection, so the next connect creates a new one).
class TTCPClient : public TTCPConnection {
 public:
  explicit TTCPClient(platform::TFrameworkComponent* owner = nullptr);
  ~TTCPClient() override;

  const std::string& Host() const { return host_; }
  // Only store here; virtual so that a derived client can react.
  virtual void SetHost(const std::string& host);
  int32_t Port() const { return port_; }
  virtual void SetPort(int32_t port);

  virtual void NotifyConnected();
  // Prepares, connects (resolving, binding, SOCKS) and reports hsConnected. Any failure
  // releases the transport and passes on unchanged. timeout_ms: DefaultTimeLimit or 0 = the
  // default connect, NoTimeLimit = no limit, positive = limit.
  virtual void OpenConnection(int32_t timeout_ms = DefaultTimeLimit);
  // OpenConnection, everything until the peer closes, CloseConnection (also on failure).
  virtual std::string ConnectAndReadAll();

  // Local address to bind to; "" = any.
  std::string BoundIP;
  // Local port to bind to; 0 = any.
  int32_t BoundPort = 0;
  // A local port range to bind in; 0 = no range.
  int32_t BoundPortHigh = 0;
  int32_t BoundPortLow = 0;
  TNotifyEvent OnConnected;

 protected:
  // The stored values, for derived clients that must set them without their own reaction.
  std::string host_;
  int32_t port_ = 0;
};

}  // namespace proxytest
