#include "stack/stack_win.h"

// Winsock 2 before anything that brings <windows.h>, which would take the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/name_lookup.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "stack/socket_address.h"

namespace proxytest {

static_assert(std::is_same_v<TSocketId, SOCKET> && InvalidSocket == INVALID_SOCKET,
              "TSocketId holds a SOCKET");
static_assert(AF_INET == kFamilyIPv4 && SD_SEND == kShutdownSend);

namespace {

// Room for the local host name; a longer one is cut.
constexpr int kHostNameBufferSize = 250;
constexpr int kQuadParts = 4;
// Windows Sockets 2.2.
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

// Windows Sockets started by the first stack, for the rest of the program: a later stack (after
// the shared one was freed and made again) starts nothing, and WSACleanup runs once at exit.
class TWinsockStart {
 public:
  bool Start() {
    std::lock_guard<std::mutex> hold(lock_);
    if (started_) return true;
    WSADATA data{};
    if (WSAStartup(kWinsockVersion, &data) != 0) return false;
    started_ = true;
    return true;
  }
  ~TWinsockStart() {
    if (started_) WSACleanup();
  }

 private:
  std::mutex lock_;
  bool started_ = false;
};

TWinsockStart& WinsockStart() {
  static TWinsockStart start;
  return start;
}

// Stream addresses of a host of the family (AF_UNSPEC for both); getaddrinfo's result, which
// on Windows is a Windows Sockets code itself (EAI_NONAME is WSAHOST_NOT_FOUND).
int LookUp(const std::string& host, int family, addrinfo*& answer) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  return getaddrinfo(host.c_str(), nullptr, &hints, &answer);
}

// What each list asks WSAPoll for. POLLPRI is refused by Microsoft's provider (WSAEINVAL);
// out-of-band data, which select's except set reports, is POLLRDBAND.
SHORT PollEvents(int list_kind) {
  switch (list_kind) {
    case 0:
      return POLLRDNORM;
    case 1:
      return POLLWRNORM;
    default:
      return POLLRDBAND;
  }
}

// The revents that put a handle into the list: closes and errors count as readable and
// writable (as with select), and errors also go to the error list, where select reports a
// failed connect. WSAPoll reports POLLERR and POLLHUP without being asked.
bool IsReady(int list_kind, SHORT revents) {
  switch (list_kind) {
    case 0:
      return (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    case 1:
      return (revents & (POLLWRNORM | POLLHUP | POLLERR)) != 0;
    default:
      return (revents & (POLLRDBAND | POLLERR)) != 0;
  }
}

int SetTimeoutOption(TSocketId handle, int option, int32_t timeout_ms) {
  const DWORD limit = static_cast<DWORD>(std::max(0, timeout_ms));
  return setsockopt(handle, SOL_SOCKET, option, reinterpret_cast<const char*>(&limit),
                    sizeof limit);
}

// The file behind a handle, closed in every case.
struct TFileHandle {
  HANDLE Handle;
  explicit TFileHandle(HANDLE handle) : Handle(handle) {}
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  ~TFileHandle() {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
};

}  // namespace

// ---- socket list ----

TSocketId TSocketListWindows::HandleAt(int32_t index) const {
  if (index < 0 || index >= HandleCount()) throw EStackSetSizeExceeded();
  return handles_[static_cast<size_t>(index)];
}

void TSocketListWindows::AddHandle(TSocketId handle) {
  if (count_ >= static_cast<uint32_t>(kSocketSetSize)) throw EStackSetSizeExceeded();
  handles_[count_++] = handle;
}

void TSocketListWindows::RemoveHandle(TSocketId handle) {
  for (uint32_t index = 0; index < count_; ++index) {
    if (handles_[index] != handle) continue;
    handles_[index] = handles_[count_ - 1];
    handles_[count_ - 1] = 0;
    --count_;
    return;
  }
}

// ---- start-up ----

TStackWindows::TStackWindows() {
  if (!WinsockStart().Start()) throw EStackInitializationFailed();
}

// ---- host addresses and names ----

void TStackWindows::GatherHostAddresses() {
  if (!HostAddresses) HostAddresses = std::make_unique<platform::TStringList>();
  HostAddresses->Clear();
  TAddressInfo answer;
  const int result = LookUp(LocalHostName(), AF_INET, answer.list);
  if (result != 0) RaiseLookupFailure(result);
  for (const addrinfo* entry = answer.list; entry != nullptr; entry = entry->ai_next) {
    HostAddresses->Add(AddressToText(BytesOf(*reinterpret_cast<sockaddr_in*>(entry->ai_addr))));
  }
}

std::string TStackWindows::PrimaryHostAddress() {
  return HostAddressList()[0];
}

platform::TStringList& TStackWindows::HostAddressList() {
  GatherHostAddresses();
  return *HostAddresses;
}

std::string TStackWindows::HostToAddress(const std::string& host) {
  TAddressInfo answer;
  const int result = LookUp(host, AF_INET, answer.list);
  if (result != 0) RaiseLookupFailure(result);
  return AddressToText(BytesOf(*reinterpret_cast<sockaddr_in*>(answer.list->ai_addr)));
}

std::vector<std::string> TStackWindows::HostToAddresses(const std::string& host) {
  TAddressInfo answer;
  const int result = LookUp(host, AF_UNSPEC, answer.list);
  if (result != 0) RaiseLookupFailure(result);
  return AddressesOf(answer.list);
}

std::vector<std::string> TStackWindows::HostToAddressesWatched(const std::string& host, int family,
                                                               const TLookupWatch& watch) {
  platform::TNameLookup lookup(host, family);
  while (!lookup.Wait(std::max(1, watch()))) {
  }
  if (lookup.Result() != 0) RaiseLookupFailure(lookup.Result());
  return AddressesOf(lookup.Answer());
}

std::vector<std::string> TStackWindows::AddressesOf(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    std::string text;
    if (entry->ai_family == AF_INET6) {
      text = Ipv6Text(reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    } else if (entry->ai_family == AF_INET) {
      text = AddressToText(BytesOf(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)));
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(text);
    }
  }
  if (addresses.empty()) RaiseLookupFailure(WSAHOST_NOT_FOUND);
  return addresses;
}

std::string TStackWindows::LocalHostName() {
  char buffer[kHostNameBufferSize + 1] = {};
  if (gethostname(buffer, kHostNameBufferSize) != 0) return std::string();
  return std::string(buffer);
}

std::string TStackWindows::AddressToHostName(const std::string& ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(ip.c_str());
  char name[NI_MAXHOST] = {};
  const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                                 sizeof name, nullptr, 0, NI_NAMEREQD);
  if (result != 0) RaiseLookupFailure(result);
  return std::string(name);
}

int32_t TStackWindows::ServiceToPort(const std::string& service) {
  // Winsock keeps the record per thread.
  const servent* found = getservbyname(service.c_str(), nullptr);
  if (found != nullptr) return ntohs(static_cast<u_short>(found->s_port));
  const std::optional<int32_t> number = platform::TryStrToInt(service);
  if (!number) {
    throw EInvalidServiceName(platform::Format("%s is not a valid service.", service.c_str()));
  }
  return *number;
}

std::unique_ptr<platform::TStringList> TStackWindows::PortToServices(int32_t port) {
  auto services = std::make_unique<platform::TStringList>();
  const servent* found = getservbyport(htons(static_cast<u_short>(port)), nullptr);
  if (found == nullptr) return services;
  services->Add(found->s_name);
  for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
    services->Add(*alias);
  }
  return services;
}

// ---- socket calls ----

TSocketId TStackWindows::SockAccept(TSocketId listening, std::string& peer_ip, int32_t& peer_port) {
  TSocketAddress address;
  const TSocketId handle = accept(listening, address.Get(), &address.Length);
  if (handle != InvalidSocket) {
    peer_ip = TextOf(*this, address);
    peer_port = PortOf(address);
  }
  return handle;
}

int TStackWindows::SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) {
  // An empty IP binds to the any-address of the socket's own family.
  TSocketAddress address;
  if (!FillSocketAddress(*this, ip.empty() && family == AF_INET6 ? "::" : ip, port, address)) {
    RaiseLookupFailure(WSAHOST_NOT_FOUND);
  }
  return bind(handle, address.Get(), address.Length);
}

int TStackWindows::SockClose(TSocketId handle) {
  return closesocket(handle);
}

int TStackWindows::SockConnect(TSocketId handle, int /*family*/, const std::string& ip,
                               int32_t port) {
  // The address text decides the family; the socket was made for it.
  TSocketAddress address;
  if (!FillSocketAddress(*this, ip, port, address)) RaiseLookupFailure(WSAHOST_NOT_FOUND);
  return connect(handle, address.Get(), address.Length);
}

uint16_t TStackWindows::HostToNet16(uint16_t value) {
  return htons(value);
}
uint16_t TStackWindows::NetToHost16(uint16_t value) {
  return ntohs(value);
}
uint32_t TStackWindows::HostToNet32(uint32_t value) {
  return htonl(value);
}
uint32_t TStackWindows::NetToHost32(uint32_t value) {
  return ntohl(value);
}

int TStackWindows::SockListen(TSocketId handle, int backlog) {
  return listen(handle, backlog);
}

int32_t TStackWindows::SockRecv(TSocketId handle, void* buffer, int32_t length, int flags) {
  return recv(handle, static_cast<char*>(buffer), length, flags);
}

int32_t TStackWindows::SockRecvInterruptible(TSocketId handle, void* buffer, int32_t length,
                                             int flags) {
  return SockRecv(handle, buffer, length, flags);
}

int32_t TStackWindows::SockRecvFrom(TSocketId handle, void* buffer, int32_t length, int flags,
                                    std::string& sender_ip, int32_t& sender_port) {
  sockaddr_in address{};
  int address_length = sizeof address;
  const int result = recvfrom(handle, static_cast<char*>(buffer), length, flags,
                              reinterpret_cast<sockaddr*>(&address), &address_length);
  if (result >= 0) {
    sender_ip = AddressToText(BytesOf(address));
    sender_port = ntohs(address.sin_port);
  }
  return result;
}

int TStackWindows::SockSelect(TSocketList* read_list, TSocketList* write_list,
                              TSocketList* error_list, int32_t timeout_ms) {
  TSocketList* lists[] = {read_list, write_list, error_list};
  // Fixed storage: waiting never allocates.
  WSAPOLLFD entries[3 * kSocketSetSize];
  int list_of_entry[3 * kSocketSetSize];
  ULONG count = 0;
  for (int kind = 0; kind < 3; ++kind) {
    TSocketList* list = lists[kind];
    if (list == nullptr) continue;
    if (list->HandleCount() > kSocketSetSize) throw EStackSetSizeExceeded();
    for (int32_t index = 0; index < list->HandleCount(); ++index) {
      entries[count] = WSAPOLLFD{list->HandleAt(index), PollEvents(kind), 0};
      list_of_entry[count++] = kind;
    }
  }
  if (count == 0) {
    // WSAPoll needs one socket at least; a wait on nothing is the time-out alone.
    if (timeout_ms < 0) {
      WSASetLastError(WSAEINVAL);
      return -1;
    }
    Sleep(static_cast<DWORD>(timeout_ms));
    return 0;
  }

  if (WSAPoll(entries, count, timeout_ms < 0 ? -1 : timeout_ms) == SOCKET_ERROR) return -1;
  for (ULONG entry = 0; entry < count; ++entry) {
    if ((entries[entry].revents & POLLNVAL) != 0) {
      // select refuses a handle that is no socket; WSAPoll only marks it.
      WSASetLastError(WSAENOTSOCK);
      return -1;
    }
  }

  int ready = 0;
  for (TSocketList* list : lists) {
    if (list != nullptr) list->Clear();
  }
  for (ULONG entry = 0; entry < count; ++entry) {
    const int kind = list_of_entry[entry];
    if (!IsReady(kind, entries[entry].revents)) continue;
    lists[kind]->AddHandle(entries[entry].fd);
    ++ready;
  }
  return ready;
}

int32_t TStackWindows::SockSend(TSocketId handle, const void* buffer, int32_t length, int flags) {
  return send(handle, static_cast<const char*>(buffer), length, flags);
}

int32_t TStackWindows::SockSendTo(TSocketId handle, const void* buffer, int32_t length, int flags,
                                  const std::string& ip, int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  const TAddressBytes bytes = PackAddress(ip);
  std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
  return sendto(handle, static_cast<const char*>(buffer), length, flags,
                reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int TStackWindows::SockSetOption(TSocketId handle, int level, int option, const void* value,
                                 int32_t length) {
  return setsockopt(handle, level, option, static_cast<const char*>(value), length);
}

TSocketId TStackWindows::SockCreate(int family, int type, int protocol) {
  const TSocketId handle = socket(family, type, protocol);
  // Not inherited, so that a child process (a server a test starts) never holds it.
  if (handle != InvalidSocket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  }
  return handle;
}

int TStackWindows::SockShutdown(TSocketId handle, int how) {
  return shutdown(handle, how);
}

std::string TStackWindows::ErrorText(int32_t code) {
  if (code == WSAHOST_NOT_FOUND) return FormatSocketError(code, "Host not found.");
  return TStack::ErrorText(code);
}

int32_t TStackWindows::SystemErrorCode() {
  return WSAGetLastError();
}

void TStackWindows::SockPeerAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) {
  TSocketAddress address;
  CheckSocketResult(getpeername(handle, address.Get(), &address.Length));
  family = address.Family();
  ip = TextOf(*this, address);
  port = PortOf(address);
}

void TStackWindows::SockLocalAddress(TSocketId handle, int& family, std::string& ip,
                                     int32_t& port) {
  TSocketAddress address;
  CheckSocketResult(getsockname(handle, address.Get(), &address.Length));
  family = address.Family();
  ip = TextOf(*this, address);
  port = PortOf(address);
}

int TStackWindows::SockGetOption(TSocketId handle, int level, int option, void* value,
                                 int32_t& length) {
  // SO_ERROR reads back as a Windows Sockets code already.
  int size = length;
  const int result = getsockopt(handle, level, option, static_cast<char*>(value), &size);
  length = size;
  return result;
}

std::string TStackWindows::AddressToText(const TAddressBytes& address) {
  return platform::IntToStr(address[0]) + "." + platform::IntToStr(address[1]) + "." +
         platform::IntToStr(address[2]) + "." + platform::IntToStr(address[3]);
}

void TStackWindows::TextToAddress(const std::string& text, TAddressBytes& address) {
  std::string rest = text;
  for (int index = 0; index < kQuadParts; ++index) {
    // A byte keeps the low eight bits of a part above 255.
    address[index] = static_cast<uint8_t>(platform::StrToInt(TakeAddressPart(rest)));
  }
}

int TStackWindows::SockSetNonBlocking(TSocketId handle, bool non_blocking) {
  u_long value = non_blocking ? 1 : 0;
  return ioctlsocket(handle, FIONBIO, &value);
}

int32_t TStackWindows::SockPendingBytes(TSocketId handle) {
  u_long value = 0;
  if (ioctlsocket(handle, FIONREAD, &value) == SOCKET_ERROR) return -1;
  return static_cast<int32_t>(std::min<u_long>(value, INT32_MAX));
}

int TStackWindows::SockSetReceiveTimeout(TSocketId handle, int32_t timeout_ms) {
  return SetTimeoutOption(handle, SO_RCVTIMEO, timeout_ms);
}

int TStackWindows::SockSetSendTimeout(TSocketId handle, int32_t timeout_ms) {
  return SetTimeoutOption(handle, SO_SNDTIMEO, timeout_ms);
}

int TStackWindows::SockSetReceiveLowWater(TSocketId /*handle*/, int32_t /*bytes*/) {
  return 0;
}

int32_t TStackWindows::SockRecvNoWait(TSocketId handle, void* buffer, int32_t length) {
  WSAPOLLFD entry{handle, POLLRDNORM, 0};
  const int ready = WSAPoll(&entry, 1, 0);
  if (ready == SOCKET_ERROR) return -1;
  if (ready == 0) {
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  // Readable, closed or failed: recv returns at once with the bytes, 0 or the error.
  return SockRecv(handle, buffer, length, 0);
}

// ---- file serving ----

int64_t TransmitFileServe(TSocketId handle, const std::string& file_name) {
  TFileHandle file(CreateFileA(file_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr));
  if (file.Handle == INVALID_HANDLE_VALUE) return 0;
  if (!TransmitFile(handle, file.Handle, 0, 0, nullptr, nullptr, 0)) return 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Handle, &size)) return 0;
  return size.QuadPart;
}

}  // namespace proxytest
