#include "socket/socket_handle.h"

#include "component/anti_freeze.h"
#include "platform/connection_errors.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "stack/platform_stack.h"

namespace proxytest {

namespace {

TStack& Stack() {
  return *SharedStack();
}

}  // namespace

TSocketHandle::TSocketHandle(platform::TCollection* collection)
    : platform::TCollectionItem(collection) {
  ResetState(true);
  ClientPortMin = 0;
  ClientPortMax = 0;
}

TSocketHandle::~TSocketHandle() {
  ReleaseSocket();
}

void TSocketHandle::Assign(const platform::TPersistent& source) {
  const auto* other = dynamic_cast<const TSocketHandle*>(&source);
  if (other == nullptr) {
    platform::TCollectionItem::Assign(source);
    return;
  }
  IP = other->IP;
  Port = other->Port;
  RemoteIP = other->RemoteIP;
  RemotePort = other->RemotePort;
}

void TSocketHandle::ReleaseSocket() {
  if (!SocketOpen) return;
  SocketOpen = false;
  // The sending side only, so that data the peer still sends is not reset.
  Stack().SockShutdown(OsSocket, kShutdownSend);
  Stack().SockClose(OsSocket);
}

int TSocketHandle::ConnectToPeer(int family) {
  const int result = Stack().SockConnect(OsSocket, family, RemoteIP, RemotePort);
  if (result != -1) {
    RefreshLocalAddress();
    RefreshPeerAddress();
  }
  return result;
}

int32_t TSocketHandle::ReceiveFrom(void* buffer, int32_t count, int flags, int32_t& peer_port,
                                   std::string& peer_ip) {
  return Stack().SockRecvFrom(OsSocket, buffer, count, flags, peer_ip, peer_port);
}

void TSocketHandle::AllocateHandle(int socket_type, int protocol, int family) {
  ReleaseSocket();
  OsSocket = Stack().NewSocket(socket_type, protocol, family);
  Family = family;
  SocketOpen = true;
}

int32_t TSocketHandle::ReceiveData(void* buffer, int32_t count, int flags) {
  return Stack().SockRecv(OsSocket, buffer, count, flags);
}

int32_t TSocketHandle::SendData(const void* buffer, int32_t count, int flags) {
  return Stack().SockSend(OsSocket, buffer, count, flags);
}

void TSocketHandle::SetOption(int level, int option, const void* value, int32_t length) {
  Stack().CheckSocketResult(Stack().SockSetOption(OsSocket, level, option, value, length));
}

bool TSocketHandle::TryBindOnce() {
  // A local address of the other family cannot be bound: the socket takes its own any-address.
  const std::string ip = TStack::FamilyOf(IP) == Family ? IP : std::string();
  const int result = Stack().SockBind(OsSocket, Family, ip, Port);
  if (Stack().CheckSocketResult(result, {WSAEADDRINUSE})) return false;
  RefreshLocalAddress();
  return true;
}

void TSocketHandle::BindLocal() {
  if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
    if (!TryBindOnce()) throw ECouldNotBindSocket();
    return;
  }
  if (ClientPortMin > ClientPortMax) {
    throw EInvalidPortRange(
        platform::Format("Invalid Port Range (%d - %d)", ClientPortMin, ClientPortMax));
  }
  for (int32_t port = ClientPortMax; port >= ClientPortMin; --port) {
    Port = port;
    if (TryBindOnce()) return;
  }
  throw ECanNotBindPortInRange(
      platform::Format("Can not bind in port range (%d - %d)", ClientPortMin, ClientPortMax));
}

bool TSocketHandle::LocalBindingAsked() const {
  return !IP.empty() || Port != 0 || (ClientPortMin != 0 && ClientPortMax != 0);
}

void TSocketHandle::SetPeerAddress(const std::string& ip, int32_t port) {
  RemoteIP = ip;
  RemotePort = port;
}

bool TSocketHandle::WaitReadable(int32_t timeout_ms) {
  if (!SocketOpen) throw EConnClosedGracefully();
  if (TAntiFreezeBase::IsHookActive()) {
    const int32_t slice = TAntiFreezeBase::Hook()->IdleTimeOut;
    if (timeout_ms == NoTimeLimit) {
      while (!WaitReadable(slice)) {
      }
      return true;
    }
    if (timeout_ms > slice) {
      if (WaitReadable(timeout_ms - slice)) return true;
      timeout_ms = slice;
    }
  }
  const std::unique_ptr<TSocketList> read_list = MakeSocketList();
  read_list->AddHandle(OsSocket);
  const bool readable = Stack().SockSelect(read_list.get(), nullptr, nullptr, timeout_ms) == 1;
  TAntiFreezeBase::RunHook(!readable, false);
  return readable;
}

bool TSocketHandle::AcceptFrom(TSocketId listening) {
  // A socket still open here would be lost by the reset.
  ReleaseSocket();
  ResetState(true);
  std::string peer_ip;
  int32_t peer_port = 0;
  const TSocketId accepted = Stack().SockAccept(listening, peer_ip, peer_port);
  if (Stack().CheckSocketResult(accepted == InvalidSocket ? -1 : 0, {WSAEINTR, WSAENOTSOCK})) {
    return false;
  }
  OsSocket = accepted;
  SocketOpen = true;
  RefreshLocalAddress();
  RefreshPeerAddress();
  return true;
}

void TSocketHandle::RefreshLocalAddress() {
  int family = 0;
  Stack().SockLocalAddress(OsSocket, family, IP, Port);
}

void TSocketHandle::RefreshPeerAddress() {
  int family = 0;
  Stack().SockPeerAddress(OsSocket, family, RemoteIP, RemotePort);
}

void TSocketHandle::ResetState(bool reset_local) {
  SocketOpen = false;
  OsSocket = InvalidSocket;
  if (reset_local) {
    IP.clear();
    Port = 0;
  }
  RemoteIP.clear();
  RemotePort = 0;
}

}  // namespace proxytest
