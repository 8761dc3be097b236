#pragma once

#include "stack/stack.h"

struct addrinfo;

namespace proxytest {

// The socket stack over Windows Sockets 2, linked against ws2_32: the stack the system was
// designed on. Its error codes are Winsock's own, as WSAGetLastError and getaddrinfo give them;
// names resolve over getaddrinfo in both families. The first stack starts Windows Sockets
// (2.2); it stays started, and is cleaned up once at program end.
class TStackWindows : public TStack {
 public:
  // Raises EStackInitializationFailed "Winsock Initialization Error." when WSAStartup fails.
  TStackWindows();

  void GatherHostAddresses() override;
  std::string PrimaryHostAddress() override;
  platform::TStringList& HostAddressList() override;
  TSocketId SockAccept(TSocketId listening, std::string& peer_ip, int32_t& peer_port) override;
  int SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) override;
  int SockClose(TSocketId handle) override;
  int SockConnect(TSocketId handle, int family, const std::string& ip, int32_t port) override;
  std::string HostToAddress(const std::string& host) override;
  std::vector<std::string> HostToAddresses(const std::string& host) override;
  // The lookup runs on a thread of its own, abandoned when watch raises.
  std::vector<std::string> HostToAddressesWatched(const std::string& host, int family,
                                                  const TLookupWatch& watch) override;
  std::string LocalHostName() override;
  std::string AddressToHostName(const std::string& ip) override;
  int32_t ServiceToPort(const std::string& service) override;
  std::unique_ptr<platform::TStringList> PortToServices(int32_t port) override;
  uint16_t HostToNet16(uint16_t value) override;
  int SockListen(TSocketId handle, int backlog) override;
  uint16_t NetToHost16(uint16_t value) override;
  uint32_t HostToNet32(uint32_t value) override;
  uint32_t NetToHost32(uint32_t value) override;
  int32_t SockRecv(TSocketId handle, void* buffer, int32_t length, int flags) override;
  // Winsock restarts nothing: the same receive as SockRecv.
  int32_t SockRecvInterruptible(TSocketId handle, void* buffer, int32_t length, int flags) override;
  int32_t SockRecvFrom(TSocketId handle, void* buffer, int32_t length, int flags,
                       std::string& sender_ip, int32_t& sender_port) override;
  // Over WSAPoll, with the 64-handle limit of the select set kept.
  int SockSelect(TSocketList* read_list, TSocketList* write_list, TSocketList* error_list,
                 int32_t timeout_ms) override;
  // Windows has no SIGPIPE: a send to a closed peer only fails.
  int32_t SockSend(TSocketId handle, const void* buffer, int32_t length, int flags) override;
  int32_t SockSendTo(TSocketId handle, const void* buffer, int32_t length, int flags,
                     const std::string& ip, int32_t port) override;
  int SockSetOption(TSocketId handle, int level, int option, const void* value,
                    int32_t length) override;
  // Not inherited by child processes.
  TSocketId SockCreate(int family, int type, int protocol) override;
  int SockShutdown(TSocketId handle, int how) override;
  // Adds 11001 "Host not found." to the common table.
  std::string ErrorText(int32_t code) override;
  // WSAGetLastError.
  int32_t SystemErrorCode() override;
  void SockPeerAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) override;
  void SockLocalAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) override;
  int SockGetOption(TSocketId handle, int level, int option, void* value, int32_t& length) override;
  std::string AddressToText(const TAddressBytes& address) override;
  void TextToAddress(const std::string& text, TAddressBytes& address) override;
  // ioctlsocket FIONBIO.
  int SockSetNonBlocking(TSocketId handle, bool non_blocking) override;
  // ioctlsocket FIONREAD.
  int32_t SockPendingBytes(TSocketId handle) override;
  // A DWORD of milliseconds.
  int SockSetReceiveTimeout(TSocketId handle, int32_t timeout_ms) override;
  int SockSetSendTimeout(TSocketId handle, int32_t timeout_ms) override;
  // Winsock has no receive low-water mark (setsockopt refuses SO_RCVLOWAT): succeeds without
  // a call, and a receive returns what has come.
  int SockSetReceiveLowWater(TSocketId handle, int32_t bytes) override;
  // A look with WSAPoll, then recv only when something is there.
  int32_t SockRecvNoWait(TSocketId handle, void* buffer, int32_t length) override;

 private:
  // Every stream address of an answer, both families, without repeats; 11001 when none.
  std::vector<std::string> AddressesOf(const addrinfo* list);
};

// A socket set as Windows' fd_set holds it, inline: a count and 64 handles.
class TSocketListWindows : public TSocketList {
 public:
  TSocketId HandleAt(int32_t index) const override;
  void AddHandle(TSocketId handle) override;
  void RemoveHandle(TSocketId handle) override;
  int32_t HandleCount() const override { return static_cast<int32_t>(count_); }

 private:
  uint32_t count_ = 0;
  std::array<TSocketId, kSocketSetSize> handles_{};
};

// TransmitFile of a whole file; the file's size when it was sent, 0 on failure.
int64_t TransmitFileServe(TSocketId handle, const std::string& file_name);

}  // namespace proxytest
