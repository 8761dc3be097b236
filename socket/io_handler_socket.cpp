#include "socket/io_handler_socket.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "component/anti_freeze.h"
#include "component/phase.h"
#include "platform/connection_errors.h"
#include "platform/deadline.h"
#include "platform/time_limits.h"
#include "socket/connect_lookup.h"
#include "stack/platform_stack.h"
#include "stack/socket_api.h"

namespace proxytest {

namespace {

// The wait between two looks at a pending connect (and two runs of the anti-freeze hook).
constexpr int32_t kConnectStepMs = 125;
// The limit of a default connect while the anti-freeze hook keeps the window responsive.
constexpr int32_t kHookedConnectTimeoutMs = 120000;
TStack& Stack() {
  return *SharedStack();
}

int32_t ConnectStep() {
  if (!TAntiFreezeBase::IsHookActive()) return kConnectStepMs;
  // A step of 0 would never use up the time-out.
  return std::max(1, std::min(kConnectStepMs, TAntiFreezeBase::Hook()->IdleTimeOut));
}

}  // namespace

TIOHandlerSocket::TIOHandlerSocket(platform::TFrameworkComponent* owner) : TIOHandler(owner) {}

TIOHandlerSocket::~TIOHandlerSocket() {
  TIOHandlerSocket::CloseTransport();
  own_socks_info_.reset();
  endpoint_.reset();
}

void TIOHandlerSocket::CloseTransport() {
  if (endpoint_) endpoint_->ReleaseSocket();
}

void TIOHandlerSocket::PrepareTransport() {
  applied_to_socket_ = InvalidSocket;
  if (endpoint_) {
    // Forgetting an open socket would leak it: nothing else holds its number.
    endpoint_->ReleaseSocket();
    endpoint_->ResetState(true);
  } else {
    endpoint_ = std::make_unique<TSocketHandle>();
  }
}

bool TIOHandlerSocket::IsTransportOpen() {
  return endpoint_ && endpoint_->SocketOpen;
}

bool TIOHandlerSocket::WaitReadable(int32_t timeout_ms) {
  if (!endpoint_) throw EConnClosedGracefully();
  TrackSocketOptions();
  if (applied_low_water_ > 1) return WaitForLowWater(timeout_ms);
  return endpoint_->WaitReadable(timeout_ms);
}

bool TIOHandlerSocket::WaitForLowWater(int32_t timeout_ms) {
  const bool unlimited = timeout_ms == NoTimeLimit;
  const platform::TDeadline deadline(unlimited ? 0 : timeout_ms);
  while (true) {
    int32_t left = kLowWaterSliceMs;
    if (!unlimited) left = timeout_ms <= 0 ? 0 : deadline.LeftMs();
    if (endpoint_->WaitReadable(std::min(kLowWaterSliceMs, left))) return true;
    // Fewer bytes than the mark are readable only once the mark is gone: a blocking receive
    // honours it too.
    if (Stack().SockPendingBytes(endpoint_->OsSocket) > 0) {
      SetReceiveLowWater(1);
      return true;
    }
    if (!unlimited && left <= kLowWaterSliceMs) return false;
  }
}

int32_t TIOHandlerSocket::ReceiveBytes(void* buffer, int32_t count) {
  if (!IsTransportOpen()) throw EClosedSocket();
  return endpoint_->ReceiveData(buffer, count, 0);
}

bool TIOHandlerSocket::ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms,
                                      int32_t& received) {
  if (!IsTransportOpen() || TAntiFreezeBase::IsHookActive()) return false;
  TrackSocketOptions();
  if (wait_ms == 0) {
    received = Stack().SockRecvNoWait(endpoint_->OsSocket, buffer, count);
  } else if (applied_low_water_ > 1) {
    if (!ReceiveUnderLowWater(buffer, count, wait_ms, received)) return false;
  } else if (wait_ms == NoTimeLimit) {
    ApplyReceiveTimeout(0);
    received = endpoint_->ReceiveData(buffer, count, 0);
  } else {
    received = ReceiveWithin(buffer, count, wait_ms);
  }
  // A receive time-out that runs out gives the same error as a receive that may not wait.
  if (received == -1 && Stack().SystemErrorCode() == WSAEWOULDBLOCK) received = kReceiveTimedOut;
  return true;
}

int32_t TIOHandlerSocket::SendBytes(const void* buffer, int32_t count) {
  if (!IsTransportOpen()) throw EClosedSocket();
  ApplySendTimeout();
  return SendWithinTimeout(buffer, count);
}

void TIOHandlerSocket::SetReceiveLowWater(int32_t bytes) {
  if (!IsTransportOpen()) return;
  const int32_t wanted = std::max(1, bytes);
  TrackSocketOptions();
  if (applied_low_water_ == wanted) return;
  Stack().CheckSocketResult(Stack().SockSetReceiveLowWater(endpoint_->OsSocket, wanted));
  applied_low_water_ = wanted;
}

void TIOHandlerSocket::ApplySendTimeout() {
  const int32_t wanted = std::max(0, SendTimeout);
  TrackSocketOptions();
  if (applied_send_timeout_ == wanted) return;
  Stack().CheckSocketResult(Stack().SockSetSendTimeout(endpoint_->OsSocket, wanted));
  applied_send_timeout_ = wanted;
}

void TIOHandlerSocket::ApplyReceiveTimeout(int32_t timeout_ms) {
  if (applied_receive_timeout_ == timeout_ms) return;
  Stack().CheckSocketResult(Stack().SockSetReceiveTimeout(endpoint_->OsSocket, timeout_ms));
  applied_receive_timeout_ = timeout_ms;
}

void TIOHandlerSocket::ResetReceiveOptions() {
  if (!IsTransportOpen()) return;
  SetReceiveLowWater(1);
  ApplyReceiveTimeout(0);
}

void TIOHandlerSocket::TrackSocketOptions() {
  if (applied_to_socket_ == endpoint_->OsSocket) return;
  // The kernel's defaults of a socket not seen before.
  applied_to_socket_ = endpoint_->OsSocket;
  applied_send_timeout_ = 0;
  applied_receive_timeout_ = 0;
  applied_low_water_ = 1;
}

void TIOHandlerSocket::ConnectTransport(const std::string& host, int32_t port,
                                        const std::string& bound_ip, int32_t bound_port,
                                        int32_t bound_port_low, int32_t bound_port_high,
                                        int32_t timeout_ms) {
  TSocksInfo* socks = SocksInfo();
  const bool via_socks = socks->Version != svNoSocks;
  const std::string peer_host = via_socks ? socks->Host : host;
  const int32_t peer_port = via_socks ? socks->Port : port;

  if (!endpoint_) PrepareTransport();
  TSocketHandle& endpoint = *endpoint_;
  const bool limited =
      timeout_ms != DefaultTimeLimit && timeout_ms != 0 && timeout_ms != NoTimeLimit;
  // One deadline for the name's lookup, the TCP connect and the SOCKS handshake after it.
  const platform::TDeadline deadline(limited ? timeout_ms : 0);
  std::vector<std::string> addresses;
  if (!TStack::IsDottedQuad(peer_host) && !TStack::IsIPv6Literal(peer_host)) {
    ReportStatus(hsResolving, peer_host);
    TPhaseScope step(*this, phResolve, peer_host);
    // A default connect under the anti-freeze hook has a limit of its own, and so has its
    // lookup.
    const bool hooked_default =
        !limited && timeout_ms != NoTimeLimit && TAntiFreezeBase::IsHookActive();
    addresses =
        LookUpForConnect(peer_host, AF_UNSPEC,
                         hooked_default ? platform::TDeadline(kHookedConnectTimeoutMs) : deadline);
    step.Succeed(addresses.empty() ? std::string() : addresses.front());
  } else {
    addresses = Stack().ResolveToAddresses(peer_host);
  }

  // Each address in turn, all within the one connect limit; the last failure is the call's.
  for (size_t index = 0; index < addresses.size(); ++index) {
    const std::string& address = addresses[index];
    // Each address has what the lookup and the earlier ones left.
    const int32_t attempt_ms = limited ? std::max(1, deadline.LeftMs()) : timeout_ms;
    try {
      endpoint.AllocateHandle(SOCK_STREAM, 0, TStack::FamilyOf(address));
      // A new socket may take the number of the last: what was applied to that is forgotten.
      applied_to_socket_ = InvalidSocket;
      endpoint.IP = bound_ip;
      endpoint.Port = bound_port;
      endpoint.ClientPortMin = bound_port_low;
      endpoint.ClientPortMax = bound_port_high;
      // A bind to port 0 takes a port from the shared pool for good, whatever the peer; the
      // connect's own choice is per destination and cannot run dry the same way.
      if (endpoint.LocalBindingAsked()) endpoint.BindLocal();
      endpoint.SetPeerAddress(address, peer_port);
      ConnectToAddress(endpoint, attempt_ms);
      break;
    } catch (...) {
      if (index + 1 == addresses.size() || deadline.Passed()) throw;
      endpoint.ReleaseSocket();
    }
  }
  if (via_socks) {
    TPhaseScope step(*this, phSocksHandshake, socks->Host + ":" + std::to_string(socks->Port));
    socks->RunSocksHandshake(host, port, deadline);
    step.Succeed();
  }
}

void TIOHandlerSocket::ConnectToAddress(TSocketHandle& endpoint, int32_t timeout_ms) {
  if (!UseNagle) {
    const int no_delay = 1;
    endpoint.SetOption(IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  }
  // Linux sizes the receive buffer itself as the connection runs (auto-tuning), which long
  // links need; a fixed size switches that off, so it is only set when asked for.
  if (ReceiveBufferSize > 0) {
    const int receive_buffer = ReceiveBufferSize;
    endpoint.SetOption(SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  ReportStatus(hsConnecting, endpoint.RemoteIP);

  const bool ipv6 = endpoint.RemoteIP.find(':') != std::string::npos;
  TPhaseScope step(*this, phTcpConnect,
                   (ipv6 ? "[" + endpoint.RemoteIP + "]" : endpoint.RemoteIP) + ":" +
                       std::to_string(endpoint.RemotePort));
  if (timeout_ms == DefaultTimeLimit || timeout_ms == 0) {
    if (TAntiFreezeBase::IsHookActive()) {
      ConnectWithTimeout(kHookedConnectTimeoutMs);
    } else {
      Stack().CheckSocketResult(endpoint.ConnectToPeer(endpoint.Family));
    }
  } else {
    ConnectWithTimeout(timeout_ms);
  }
  step.Succeed();
}

// A non-blocking connect watched in steps on the calling thread. Closing a descriptor from
// another thread does not abort a blocking connect on POSIX, and the freed number could be
// reused meanwhile, so no second thread takes part: on time-out this thread closes the
// socket itself, after the connect has been left behind.
void TIOHandlerSocket::ConnectWithTimeout(int32_t timeout_ms) {
  std::string failure;
  int32_t failure_code = 0;
  bool finished = false;
  try {
    finished = StartPendingConnect();
  } catch (const ESocketError& error) {
    failure = error.Message();
    failure_code = error.ErrorCode;
    finished = true;
  } catch (const platform::Exception& error) {
    failure = error.Message();
    finished = true;
  }

  const int32_t step = ConnectStep();
  int32_t remaining = timeout_ms == NoTimeLimit ? step + 1 : timeout_ms;
  while (!finished && step < remaining) {
    finished = WaitConnectStep(step);
    remaining = timeout_ms == NoTimeLimit ? step + 1 : remaining - step;
    TAntiFreezeBase::RunHook(true, false);
  }
  if (!finished && remaining > 0) finished = WaitConnectStep(remaining);
  if (!finished) {
    CloseTransport();
    throw EConnectTimeout();
  }

  if (failure.empty()) {
    try {
      FinishPendingConnect();
    } catch (const ESocketError& error) {
      failure = error.Message();
      failure_code = error.ErrorCode;
    } catch (const platform::Exception& error) {
      failure = error.Message();
    }
  }
  if (!failure.empty()) throw EConnectException(failure_code, failure);
}

bool TIOHandlerSocket::StartPendingConnect() {
  TSocketHandle& endpoint = *endpoint_;
  Stack().CheckSocketResult(Stack().SockSetNonBlocking(endpoint.OsSocket, true));
  const int result = Stack().SockConnect(endpoint.OsSocket, endpoint.Family, endpoint.RemoteIP,
                                         endpoint.RemotePort);
  try {
    return !Stack().CheckSocketResult(result, {WSAEINPROGRESS, WSAEWOULDBLOCK});
  } catch (const ESocketError&) {
    // Failed at once: the socket stays allocated for the caller, in blocking mode as usual.
    Stack().SockSetNonBlocking(endpoint.OsSocket, false);
    throw;
  }
}

bool TIOHandlerSocket::WaitConnectStep(int32_t step_ms) {
  const std::unique_ptr<TSocketList> write_list = MakeSocketList();
  const std::unique_ptr<TSocketList> error_list = MakeSocketList();
  write_list->AddHandle(endpoint_->OsSocket);
  error_list->AddHandle(endpoint_->OsSocket);
  // A failed wait counts as finished: the connect's own error is read next.
  return Stack().SockSelect(nullptr, write_list.get(), error_list.get(), step_ms) != 0;
}

void TIOHandlerSocket::FinishPendingConnect() {
  TSocketHandle& endpoint = *endpoint_;
  int error = 0;
  int32_t length = sizeof error;
  Stack().CheckSocketResult(
      Stack().SockGetOption(endpoint.OsSocket, SOL_SOCKET, SO_ERROR, &error, length));
  Stack().CheckSocketResult(Stack().SockSetNonBlocking(endpoint.OsSocket, false));
  if (error != 0) {
    Stack().LastFailure = error;
    Stack().RaiseSocketFailure(error);
  }
  endpoint.RefreshLocalAddress();
  endpoint.RefreshPeerAddress();
}

TSocksInfo* TIOHandlerSocket::SocksInfo() {
  if (socks_info_ == nullptr) CreateOwnSocksInfo();
  return socks_info_;
}

TSocksInfo* TIOHandlerSocket::CreateOwnSocksInfo() {
  own_socks_info_ = std::make_unique<TSocksInfo>();
  socks_info_ = own_socks_info_.get();
  socks_info_->SetLinkedIOHandler(this);
  return socks_info_;
}

void TIOHandlerSocket::ForgetSocksInfo() {
  if (socks_info_ != nullptr && socks_info_ != own_socks_info_.get() &&
      socks_info_->LinkedIOHandler() == this) {
    socks_info_->SetLinkedIOHandler(nullptr);
  }
  socks_info_ = nullptr;
  own_socks_info_.reset();
}

void TIOHandlerSocket::SetSocksInfo(TSocksInfo* socks_info) {
  if (socks_info == nullptr) {
    ForgetSocksInfo();
    return;
  }
  if (socks_info->Owner() == nullptr) {
    if (socks_info_ != own_socks_info_.get()) ForgetSocksInfo();
    if (socks_info_ == nullptr) CreateOwnSocksInfo();
    if (socks_info != socks_info_) socks_info_->Assign(*socks_info);
  } else if (socks_info != socks_info_) {
    ForgetSocksInfo();
    socks_info_ = socks_info;
    FreeNotification(socks_info);
  }
  socks_info_->SetLinkedIOHandler(this);
}

void TIOHandlerSocket::Notification(platform::TFrameworkComponent* component,
                                    platform::TOperation operation) {
  TIOHandler::Notification(component, operation);
  if (operation == platform::TOperation::opRemove && component == socks_info_) {
    socks_info_ = nullptr;
  }
}

}  // namespace proxytest
