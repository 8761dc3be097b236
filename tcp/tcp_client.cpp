#include "tcp/tcp_client.h"

#include <memory>

#include "socket/io_handler_socket.h"
#include "tcp/connection_intercept.h"

namespace proxytest {

TTCPClient::TTCPClient(platform::TFrameworkComponent* owner) : TTCPConnection(owner) {}

TTCPClient::~TTCPClient() = default;

void TTCPClient::SetHost(const std::string& host) {
  host_ = host;
}

void TTCPClient::SetPort(int32_t port) {
  port_ = port;
}

void TTCPClient::NotifyConnected() {
  if (OnConnected) OnConnected(this);
}

void TTCPClient::OpenConnection(int32_t timeout_ms) {
  if (IOHandler() == nullptr) {
    auto handler = std::make_unique<TIOHandlerSocket>(this);
    // The handler's own reports (resolving, connecting) reach this client's listener.
    handler->OnStatus = OnStatus;
    SetIOHandler(handler.release());
    OwnsIOHandler = true;
  } else if (IOHandler()->IsTransportOpen()) {
    throw EAlreadyConnected();
  }
  const std::string step = PhaseWithPeer(phTcpConnect, host_ + ":" + std::to_string(port_));
  if (!CallDeadline.Unlimited()) {
    // The lookup, the connect and the SOCKS handshake it bounds end with the call's time.
    CheckCallDeadline(step);
    timeout_ms = WithinCall(timeout_ms);
  }
  try {
    IOHandler()->PrepareTransport();
    ResetInput();
    IOHandler()->ConnectTransport(host_, port_, BoundIP, BoundPort, BoundPortLow, BoundPortHigh,
                                  timeout_ms);
    if (Intercept() != nullptr) Intercept()->Attach(this);
    ReportStatus(hsConnected, host_);
    NotifyConnected();
  } catch (...) {
    ReleaseTransport();
    TSocketHandle* endpoint = SocketLink() != nullptr ? SocketLink()->Endpoint() : nullptr;
    // A connect's own time-out names no step: the address it was connecting to is the one.
    std::string connecting = step;
    if (endpoint != nullptr && !endpoint->RemoteIP.empty()) {
      const bool ipv6 = endpoint->RemoteIP.find(':') != std::string::npos;
      connecting =
          PhaseWithPeer(phTcpConnect, (ipv6 ? "[" + endpoint->RemoteIP + "]" : endpoint->RemoteIP) +
                                          ":" + std::to_string(endpoint->RemotePort));
    }
    RaiseAsCallTimeout(std::current_exception(), connecting);
  }
}

std::string TTCPClient::ConnectAndReadAll() {
  OpenConnection(DefaultTimeLimit);
  std::string text;
  try {
    text = ReadAllUntilClosed();
  } catch (...) {
    CloseConnection();
    throw;
  }
  CloseConnection();
  return text;
}

}  // namespace proxytest
