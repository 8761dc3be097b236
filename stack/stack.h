#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/string_list.h"
#include "stack/socket_error.h"
#include "stack/socket_id.h"

namespace proxytest {

// An IPv4 address as stored in a socket address: network (memory) order.
using TAddressBytes = std::array<uint8_t, 4>;

// The most handles one socket set holds; SockSelect refuses larger lists before waiting.
constexpr int32_t kSocketSetSize = 64;

// A set of socket handles for SockSelect.
class TSocketList {
 public:
  virtual ~TSocketList() = default;
  TSocketList() = default;
  TSocketList(const TSocketList&) = delete;
  TSocketList& operator=(const TSocketList&) = delete;

  // 0-based; an index outside 0..count-1 raises EStackSetSizeExceeded.
  virtual TSocketId HandleAt(int32_t index) const = 0;
  // Raises EStackSetSizeExceeded when the set is full.
  virtual void AddHandle(TSocketId handle) = 0;
  // Removes the first equal handle (the last one takes its place); an absent one is ignored.
  virtual void RemoveHandle(TSocketId handle) = 0;
  virtual int32_t HandleCount() const = 0;

  void Clear();
};

// The process-wide socket stack: one thin operation per socket call in IPv4 terms (addresses
// as dotted decimal text, ports as host-order integers), the one place where a failed result
// becomes an ESocketError, and the host-resolution rules of every connect.
//
// Operations returning a socket result return it unchecked (0 or more on success, -1 on
// failure); the caller passes it to CheckSocketResult, naming the codes it handles itself.
// Levels, options and flags are the platform's own constants (SOL_SOCKET, TCP_NODELAY, ...).
class TStack {
 public:
  TStack() = default;
  virtual ~TStack() = default;
  TStack(const TStack&) = delete;
  TStack& operator=(const TStack&) = delete;

  // Local host addresses.
  virtual void GatherHostAddresses() = 0;
  virtual std::string PrimaryHostAddress() = 0;
  // Owned by the stack.
  virtual platform::TStringList& HostAddressList() = 0;

  virtual TSocketId SockAccept(TSocketId listening, std::string& peer_ip, int32_t& peer_port) = 0;
  // An empty IP binds to any local address.
  virtual int SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) = 0;
  virtual int SockClose(TSocketId handle) = 0;
  // The IP must already be dotted decimal.
  virtual int SockConnect(TSocketId handle, int family, const std::string& ip, int32_t port) = 0;
  // A failed lookup raises ESocketError (11001 "Host not found.", 11002..11004).
  virtual std::string HostToAddress(const std::string& host) = 0;
  // Every stream address of the host, IPv4 and IPv6, in the resolver's order and without
  // repeats; raises as HostToAddress. This base gives HostToAddress's one IPv4 address.
  virtual std::vector<std::string> HostToAddresses(const std::string& host);
  // Runs before each slice of a watched lookup (the first before any wait) and gives the
  // slice's length in ms; raising from it abandons the lookup.
  using TLookupWatch = std::function<int32_t()>;
  // As HostToAddresses (of family AF_INET: as HostToAddress), waited for in the slices watch
  // gives, so a caller can stop waiting (a cancel, a time-out) while the resolver is still at
  // work. This base looks up without watching.
  virtual std::vector<std::string> HostToAddressesWatched(const std::string& host, int family,
                                                          const TLookupWatch& watch);
  virtual std::string LocalHostName() = 0;
  virtual std::string AddressToHostName(const std::string& ip) = 0;
  // A service name or a decimal port; neither raises EInvalidServiceName.
  virtual int32_t ServiceToPort(const std::string& service) = 0;
  // The official name first, then the aliases; empty when the port names no service.
  virtual std::unique_ptr<platform::TStringList> PortToServices(int32_t port) = 0;
  virtual uint16_t HostToNet16(uint16_t value) = 0;
  virtual int SockListen(TSocketId handle, int backlog) = 0;
  virtual uint16_t NetToHost16(uint16_t value) = 0;
  virtual uint32_t HostToNet32(uint32_t value) = 0;
  virtual uint32_t NetToHost32(uint32_t value) = 0;
  virtual int32_t SockRecv(TSocketId handle, void* buffer, int32_t length, int flags) = 0;
  // As SockRecv, but a signal ends the call (WSAEINTR) instead of restarting it: a receive
  // that waits under SO_RCVTIMEO would begin its whole limit again.
  virtual int32_t SockRecvInterruptible(TSocketId handle, void* buffer, int32_t length,
                                        int flags) = 0;
  virtual int32_t SockRecvFrom(TSocketId handle, void* buffer, int32_t length, int flags,
                               std::string& sender_ip, int32_t& sender_port) = 0;
  // Absent lists (nullptr) wait on nothing. Each present list keeps only its ready handles.
  // The time-out is in ms (NoTimeLimit waits without limit, 0 polls). Returns the number of
  // ready handles, 0 on time-out, -1 on failure. A list over 64 handles raises
  // EStackSetSizeExceeded before any wait.
  virtual int SockSelect(TSocketList* read_list, TSocketList* write_list, TSocketList* error_list,
                         int32_t timeout_ms) = 0;
  // Never raises SIGPIPE.
  virtual int32_t SockSend(TSocketId handle, const void* buffer, int32_t length, int flags) = 0;
  virtual int32_t SockSendTo(TSocketId handle, const void* buffer, int32_t length, int flags,
                             const std::string& ip, int32_t port) = 0;
  virtual int SockSetOption(TSocketId handle, int level, int option, const void* value,
                            int32_t length) = 0;
  // -1 on failure, unchecked.
  virtual TSocketId SockCreate(int family, int type, int protocol) = 0;
  virtual int SockShutdown(TSocketId handle, int how) = 0;
  // "Socket Error # %d\r\n%s" with the code and its fixed text ("" for an unknown code).
  virtual std::string ErrorText(int32_t code);
  // The Windows Sockets code of the calling thread's last socket failure.
  virtual int32_t SystemErrorCode() = 0;
  // Raise ESocketError on failure.
  virtual void SockPeerAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) = 0;
  virtual void SockLocalAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) = 0;
  // SO_ERROR at SOL_SOCKET reads back as a Windows Sockets code, like every other error.
  virtual int SockGetOption(TSocketId handle, int level, int option, void* value,
                            int32_t& length) = 0;
  virtual std::string AddressToText(const TAddressBytes& address) = 0;
  // A part that is not an integer raises the platform's conversion error.
  virtual void TextToAddress(const std::string& text, TAddressBytes& address) = 0;
  // Switches a socket between blocking and non-blocking mode (ioctlsocket FIONBIO).
  virtual int SockSetNonBlocking(TSocketId handle, bool non_blocking) = 0;
  // Bytes received and not yet read (ioctlsocket FIONREAD); -1 on an error.
  virtual int32_t SockPendingBytes(TSocketId handle) = 0;
  // SO_RCVTIMEO and SO_SNDTIMEO in ms (0: no limit), in the form the platform takes them.
  virtual int SockSetReceiveTimeout(TSocketId handle, int32_t timeout_ms) = 0;
  virtual int SockSetSendTimeout(TSocketId handle, int32_t timeout_ms) = 0;
  // SO_RCVLOWAT: the bytes a blocking receive waits for (1 is the default). Where the
  // platform has no such mark the call succeeds and a receive returns what has come.
  virtual int SockSetReceiveLowWater(TSocketId handle, int32_t bytes) = 0;
  // A receive that never waits: -1 with WSAEWOULDBLOCK when nothing is there yet.
  virtual int32_t SockRecvNoWait(TSocketId handle, void* buffer, int32_t length) = 0;

  // False unless result is -1. Then stores the error code in LastFailure and returns true
  // when the code is ignorable; otherwise raises ESocketError.
  bool CheckSocketResult(int result, std::initializer_list<int32_t> ignorable = {});
  [[noreturn]] void RaiseSocketFailure(int32_t code);
  // A socket of the family (AF_INET unless told); raises EInvalidSocket "Cannot allocate
  // socket." on failure.
  TSocketId NewSocket(int type, int protocol, int family = kFamilyIPv4);
  // "LOCALHOST" (any case) is 127.0.0.1, a dotted quad is itself, anything else is looked up.
  std::string ResolveToAddress(const std::string& host);
  // The addresses to try in turn: as ResolveToAddress for "LOCALHOST" and dotted quads, an
  // IPv6 literal (with or without brackets) is itself, a name gives all its addresses.
  std::vector<std::string> ResolveToAddresses(const std::string& host);
  // The same, with a name's lookup watched (HostToAddressesWatched).
  std::vector<std::string> ResolveToAddressesWatched(const std::string& host, int family,
                                                     const TLookupWatch& watch);
  // Four "."-separated parts, each an integer from 0 to 255.
  static bool IsDottedQuad(const std::string& text);
  // An IPv6 address in text form ("::1", "fd00::5"), optionally in brackets ("[::1]").
  static bool IsIPv6Literal(const std::string& text);
  // The host without the brackets an IPv6 literal is written in inside URLs and Host lines.
  static std::string WithoutBrackets(const std::string& host);
  // "[::1]" for an IPv6 literal, the host itself otherwise: the form for "host:port" texts.
  static std::string BracketedHost(const std::string& host);
  // AF_INET6 for an IPv6 address text, AF_INET for anything else.
  static int FamilyOf(const std::string& ip);
  TAddressBytes PackAddress(const std::string& ip);

  // The code of the most recent failure CheckSocketResult saw; never cleared. One field for
  // all threads: it holds whichever failure was checked last.
  std::atomic<int32_t> LastFailure{0};

 protected:
  // Cuts the text before the next "." off `rest` (all of it when there is no ".").
  static std::string TakeAddressPart(std::string& rest);
  // Created on first use by HostAddressList.
  std::unique_ptr<platform::TStringList> HostAddresses;
  // For lookups, whose failure code is not an errno: records it as CheckSocketResult would
  // and raises.
  [[noreturn]] void RaiseLookupFailure(int32_t code);
};

// The one process-wide stack, or nullptr. It exists exactly while at least one TComponent
// does; every other user only borrows it.
TStack* SharedStack();
// Installs the process-wide stack (nullptr frees it). Only the component base calls this.
void SetSharedStack(std::unique_ptr<TStack> stack);

}  // namespace proxytest
