#pragma once

#include <cstdint>
#include <string>

#include "platform/component.h"
#include "stack/stack.h"

namespace proxytest {

class ESocketHandleError : public EException {
 public:
  using EException::EException;
};

// A single bind found the address in use.
class ECouldNotBindSocket : public ESocketHandleError {
 public:
  ECouldNotBindSocket()
      : ESocketHandleError("Could not bind socket. Address and port are already in use.") {}
  using ESocketHandleError::ESocketHandleError;
};

// No port of the range could be bound: "Can not bind in port range (%d - %d)".
class ECanNotBindPortInRange : public ESocketHandleError {
 public:
  using ESocketHandleError::ESocketHandleError;
};

// The range's low end is above its high end: "Invalid Port Range (%d - %d)".
class EInvalidPortRange : public ESocketHandleError {
 public:
  using ESocketHandleError::ESocketHandleError;
};

// One operating-system socket and the addresses around it. All calls go through SharedStack.
class TSocketHandle : public platform::TCollectionItem {
 public:
  explicit TSocketHandle(platform::TCollection* collection = nullptr);
  // Releases the socket.
  ~TSocketHandle() override;

  // Copying from another handle copies IP, Port, RemoteIP and RemotePort only.
  void Assign(const platform::TPersistent& source) override;

  // Shuts down the sending side and closes the socket, if one is open; results are ignored.
  // OsSocket and the addresses keep their values.
  virtual void ReleaseSocket();
  // Connects to RemoteIP:RemotePort and, unless it failed, reads back both addresses.
  // Returns the stack's result without raising.
  virtual int ConnectToPeer(int family);
  virtual int32_t ReceiveFrom(void* buffer, int32_t count, int flags, int32_t& peer_port,
                              std::string& peer_ip);

  // Releases any socket, then allocates a new IPv4 one (EInvalidSocket on failure).
  // A socket of the family (AF_INET unless told), which later binds take as theirs.
  void AllocateHandle(int socket_type, int protocol, int family = kFamilyIPv4);
  int32_t ReceiveData(void* buffer, int32_t count, int flags);
  int32_t SendData(const void* buffer, int32_t count, int flags);
  // Raises ESocketError on failure.
  void SetOption(int level, int option, const void* value, int32_t length);
  // Binds to IP and Port, or to the first free port of ClientPortMax down to ClientPortMin.
  void BindLocal();
  // True when IP, Port or a whole port range asks for a local binding; without one a client
  // socket is left to the kernel, which binds it at connect time.
  bool LocalBindingAsked() const;
  void SetPeerAddress(const std::string& ip, int32_t port);
  // True when the socket became readable (data or a close) within the time-out (ms,
  // NoTimeLimit or 0 to poll). With an active anti-freeze hook it waits in slices of
  // IdleTimeOut and runs the hook after each. No open socket: EConnClosedGracefully.
  bool WaitReadable(int32_t timeout_ms);
  // Server side: accepts onto this handle; false for an interrupted accept or a listening
  // socket that was closed.
  bool AcceptFrom(TSocketId listening);
  void RefreshLocalAddress();
  void RefreshPeerAddress();
  // Forgets the socket without closing it.
  void ResetState(bool reset_local);

  TSocketId OsSocket = InvalidSocket;
  bool SocketOpen = false;
  // The address family of the socket last allocated.
  int Family = kFamilyIPv4;
  std::string IP;
  std::string RemoteIP;
  int32_t Port = 0;
  int32_t RemotePort = 0;
  int32_t ClientPortMin = 0;
  int32_t ClientPortMax = 0;

 private:
  // False when the address is in use.
  bool TryBindOnce();
};

}  // namespace proxytest
