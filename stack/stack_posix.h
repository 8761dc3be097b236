#pragma once

#include <netdb.h>

#include "stack/errno_codes.h"
#include "stack/stack.h"

namespace proxytest {

// The socket stack over BSD sockets, IPv4 only. Every socket is created close-on-exec, and
// sends never raise SIGPIPE.
class TStackPosix : public TStack {
 public:
  TStackPosix() = default;

  void GatherHostAddresses() override;
  std::string PrimaryHostAddress() override;
  platform::TStringList& HostAddressList() override;
  TSocketId SockAccept(TSocketId listening, std::string& peer_ip, int32_t& peer_port) override;
  int SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) override;
  int SockClose(TSocketId handle) override;
  int SockConnect(TSocketId handle, int family, const std::string& ip, int32_t port) override;
  std::string HostToAddress(const std::string& host) override;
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
  int32_t SockRecvInterruptible(TSocketId handle, void* buffer, int32_t length, int flags) override;
  int32_t SockRecvFrom(TSocketId handle, void* buffer, int32_t length, int flags,
                       std::string& sender_ip, int32_t& sender_port) override;
  int SockSelect(TSocketList* read_list, TSocketList* write_list, TSocketList* error_list,
                 int32_t timeout_ms) override;
  int32_t SockSend(TSocketId handle, const void* buffer, int32_t length, int flags) override;
  int32_t SockSendTo(TSocketId handle, const void* buffer, int32_t length, int flags,
                     const std::string& ip, int32_t port) override;
  int SockSetOption(TSocketId handle, int level, int option, const void* value,
                    int32_t length) override;
  TSocketId SockCreate(int family, int type, int protocol) override;
  int SockShutdown(TSocketId handle, int how) override;
  // Adds 11001 "Host not found." to the common table.
  std::string ErrorText(int32_t code) override;
  int32_t SystemErrorCode() override;
  void SockPeerAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) override;
  void SockLocalAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) override;
  int SockGetOption(TSocketId handle, int level, int option, void* value, int32_t& length) override;
  std::string AddressToText(const TAddressBytes& address) override;
  std::vector<std::string> HostToAddresses(const std::string& host) override;
  // The lookup runs on a thread of its own (platform::TNameLookup), abandoned when watch raises.
  std::vector<std::string> HostToAddressesWatched(const std::string& host, int family,
                                                  const TLookupWatch& watch) override;
  void TextToAddress(const std::string& text, TAddressBytes& address) override;
  int SockSetNonBlocking(TSocketId handle, bool non_blocking) override;
  int32_t SockPendingBytes(TSocketId handle) override;
  // A timeval of seconds and microseconds.
  int SockSetReceiveTimeout(TSocketId handle, int32_t timeout_ms) override;
  int SockSetSendTimeout(TSocketId handle, int32_t timeout_ms) override;
  int SockSetReceiveLowWater(TSocketId handle, int32_t bytes) override;
  // recv with MSG_DONTWAIT.
  int32_t SockRecvNoWait(TSocketId handle, void* buffer, int32_t length) override;

 private:
  // Every stream address of an answer, both families, without repeats; 11001 when none.
  std::vector<std::string> AddressesOf(const addrinfo* list);
};

// A socket set held inline: a count and 64 handles, as the select set it stands for.
class TSocketListPosix : public TSocketList {
 public:
  TSocketId HandleAt(int32_t index) const override;
  void AddHandle(TSocketId handle) override;
  void RemoveHandle(TSocketId handle) override;
  int32_t HandleCount() const override { return count_; }

 private:
  int32_t count_ = 0;
  std::array<TSocketId, kSocketSetSize> handles_{};
};

// sendfile(2) of a whole file; the bytes sent, 0 on failure.
int64_t SendFileServe(TSocketId handle, const std::string& file_name);

}  // namespace proxytest
