#include "stack/stack_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/name_lookup.h"
#include "platform/text.h"
#include "platform/time_limits.h"
#include "stack/socket_address.h"

namespace proxytest {

static_assert(AF_INET == kFamilyIPv4 && SHUT_WR == kShutdownSend);

namespace {

// Room for the local host name; a longer one is cut.
constexpr size_t kHostNameBufferSize = 250;
// Room for one services-database record (name, aliases, protocol).
constexpr size_t kServiceBufferSize = 4096;
constexpr int kQuadParts = 4;

// IPv4 stream addresses of a host; the EAI_* result (0 on success).
int LookUpHost(const std::string& host, TAddressInfo& answer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  errno = 0;  // read for the reason of a failure
  return getaddrinfo(host.c_str(), nullptr, &hints, &answer.list);
}

// Every stream address of a host, both families; the EAI_* result (0 on success).
int LookUpAllFamilies(const std::string& host, TAddressInfo& answer) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  errno = 0;  // read for the reason of a failure
  return getaddrinfo(host.c_str(), nullptr, &hints, &answer.list);
}

TAddressBytes BytesOfEntry(const addrinfo* entry) {
  return BytesOf(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
}

// Retries a call that a signal interrupted, so that a signal never becomes a socket error.
template <typename Call>
auto Restarting(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR)
    result = call();
  return result;
}

short PollEvents(int list_kind) {
  switch (list_kind) {
    case 0:
      return POLLIN;
    case 1:
      return POLLOUT;
    default:
      return POLLPRI;
  }
}

// The revents that put a handle into the list: closes and errors count as readable and
// writable (as with select), and errors also go to the error list, where a failed connect
// shows on Windows.
bool IsReady(int list_kind, short revents) {
  switch (list_kind) {
    case 0:
      return (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    case 1:
      return (revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    default:
      return (revents & (POLLPRI | POLLERR)) != 0;
  }
}

// A blocking connect that a signal interrupted goes on in the kernel; calling connect again
// would only report EALREADY. Waits until it has finished and gives its outcome as connect
// would have: 0, or -1 with errno set.
int AwaitInterruptedConnect(TSocketId handle) {
  pollfd entry{handle, POLLOUT, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, -1);
  } while (ready == -1 && errno == EINTR);
  if (ready == -1) return -1;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == -1) return -1;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int PollTimeout(int32_t timeout_ms) {
  return timeout_ms < 0 ? -1 : timeout_ms;
}

// Keeps SIGPIPE away from the calling thread while a call that cannot take MSG_NOSIGNAL
// writes to a socket; a SIGPIPE raised meanwhile is taken back before the mask is restored.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigPipeBlock() {
    if (!was_pending_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

}  // namespace

// ---- socket list ----

TSocketId TSocketListPosix::HandleAt(int32_t index) const {
  if (index < 0 || index >= count_) throw EStackSetSizeExceeded();
  return handles_[index];
}

void TSocketListPosix::AddHandle(TSocketId handle) {
  if (count_ >= kSocketSetSize) throw EStackSetSizeExceeded();
  handles_[count_++] = handle;
}

void TSocketListPosix::RemoveHandle(TSocketId handle) {
  for (int32_t index = 0; index < count_; ++index) {
    if (handles_[index] != handle) continue;
    handles_[index] = handles_[count_ - 1];
    handles_[count_ - 1] = 0;
    --count_;
    return;
  }
}

// ---- host addresses and names ----

void TStackPosix::GatherHostAddresses() {
  if (!HostAddresses) HostAddresses = std::make_unique<platform::TStringList>();
  HostAddresses->Clear();
  TAddressInfo answer;
  const int result = LookUpHost(LocalHostName(), answer);
  if (result != 0) RaiseLookupFailure(WinsockCodeFromLookupError(result, errno));
  for (const addrinfo* entry = answer.list; entry != nullptr; entry = entry->ai_next) {
    HostAddresses->Add(AddressToText(BytesOfEntry(entry)));
  }
}

std::string TStackPosix::PrimaryHostAddress() {
  return HostAddressList()[0];
}

platform::TStringList& TStackPosix::HostAddressList() {
  GatherHostAddresses();
  return *HostAddresses;
}

std::string TStackPosix::HostToAddress(const std::string& host) {
  TAddressInfo answer;
  const int result = LookUpHost(host, answer);
  if (result != 0) RaiseLookupFailure(WinsockCodeFromLookupError(result, errno));
  return AddressToText(BytesOfEntry(answer.list));
}

std::vector<std::string> TStackPosix::HostToAddresses(const std::string& host) {
  TAddressInfo answer;
  const int result = LookUpAllFamilies(host, answer);
  if (result != 0) RaiseLookupFailure(WinsockCodeFromLookupError(result, errno));
  return AddressesOf(answer.list);
}

std::vector<std::string> TStackPosix::HostToAddressesWatched(const std::string& host, int family,
                                                             const TLookupWatch& watch) {
  platform::TNameLookup lookup(host, family);
  while (!lookup.Wait(std::max(1, watch()))) {
  }
  if (lookup.Result() != 0) {
    RaiseLookupFailure(WinsockCodeFromLookupError(lookup.Result(), lookup.SystemError()));
  }
  return AddressesOf(lookup.Answer());
}

std::vector<std::string> TStackPosix::AddressesOf(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    std::string text;
    if (entry->ai_family == AF_INET6) {
      text = Ipv6Text(reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    } else if (entry->ai_family == AF_INET) {
      text = AddressToText(BytesOfEntry(entry));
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

std::string TStackPosix::LocalHostName() {
  char buffer[kHostNameBufferSize + 1] = {};
  if (gethostname(buffer, kHostNameBufferSize) != 0) return std::string();
  return std::string(buffer);
}

std::string TStackPosix::AddressToHostName(const std::string& ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(ip.c_str());
  char name[NI_MAXHOST] = {};
  const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                                 sizeof name, nullptr, 0, NI_NAMEREQD);
  if (result != 0) RaiseLookupFailure(WinsockCodeFromLookupError(result, errno));
  return std::string(name);
}

int32_t TStackPosix::ServiceToPort(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  char buffer[kServiceBufferSize];
  getservbyname_r(service.c_str(), nullptr, &entry, buffer, sizeof buffer, &found);
  if (found != nullptr) return ntohs(static_cast<uint16_t>(found->s_port));
  const std::optional<int32_t> number = platform::TryStrToInt(service);
  if (!number) {
    throw EInvalidServiceName(platform::Format("%s is not a valid service.", service.c_str()));
  }
  return *number;
}

std::unique_ptr<platform::TStringList> TStackPosix::PortToServices(int32_t port) {
  auto services = std::make_unique<platform::TStringList>();
  servent entry{};
  servent* found = nullptr;
  char buffer[kServiceBufferSize];
  getservbyport_r(htons(static_cast<uint16_t>(port)), nullptr, &entry, buffer, sizeof buffer,
                  &found);
  if (found == nullptr) return services;
  services->Add(found->s_name);
  for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
    services->Add(*alias);
  }
  return services;
}

// ---- socket calls ----

TSocketId TStackPosix::SockAccept(TSocketId listening, std::string& peer_ip, int32_t& peer_port) {
  TSocketAddress address;
  const TSocketId handle = Restarting([&] {
    address.Length = sizeof address.Storage;
    return accept4(listening, address.Get(), &address.Length, SOCK_CLOEXEC);
  });
  if (handle != InvalidSocket) {
    peer_ip = TextOf(*this, address);
    peer_port = PortOf(address);
  }
  return handle;
}

int TStackPosix::SockBind(TSocketId handle, int family, const std::string& ip, int32_t port) {
  // An empty IP binds to the any-address of the socket's own family.
  TSocketAddress address;
  if (!FillSocketAddress(*this, ip.empty() && family == AF_INET6 ? "::" : ip, port, address)) {
    RaiseLookupFailure(WSAHOST_NOT_FOUND);
  }
  return bind(handle, address.Get(), address.Length);
}

int TStackPosix::SockClose(TSocketId handle) {
  // Not retried on EINTR: Linux has released the descriptor already.
  return close(handle);
}

int TStackPosix::SockConnect(TSocketId handle, int /*family*/, const std::string& ip,
                             int32_t port) {
  // The address text decides the family; the socket was made for it.
  TSocketAddress address;
  if (!FillSocketAddress(*this, ip, port, address)) RaiseLookupFailure(WSAHOST_NOT_FOUND);
  const int result = connect(handle, address.Get(), address.Length);
  if (result == -1 && errno == EINTR) return AwaitInterruptedConnect(handle);
  return result;
}

uint16_t TStackPosix::HostToNet16(uint16_t value) {
  return htons(value);
}
uint16_t TStackPosix::NetToHost16(uint16_t value) {
  return ntohs(value);
}
uint32_t TStackPosix::HostToNet32(uint32_t value) {
  return htonl(value);
}
uint32_t TStackPosix::NetToHost32(uint32_t value) {
  return ntohl(value);
}

int TStackPosix::SockListen(TSocketId handle, int backlog) {
  return listen(handle, backlog);
}

int32_t TStackPosix::SockRecv(TSocketId handle, void* buffer, int32_t length, int flags) {
  return static_cast<int32_t>(
      Restarting([&] { return recv(handle, buffer, static_cast<size_t>(length), flags); }));
}

int32_t TStackPosix::SockRecvInterruptible(TSocketId handle, void* buffer, int32_t length,
                                           int flags) {
  return static_cast<int32_t>(recv(handle, buffer, static_cast<size_t>(length), flags));
}

int32_t TStackPosix::SockRecvFrom(TSocketId handle, void* buffer, int32_t length, int flags,
                                  std::string& sender_ip, int32_t& sender_port) {
  sockaddr_in address{};
  socklen_t address_length = sizeof address;
  const auto result = Restarting([&] {
    return recvfrom(handle, buffer, static_cast<size_t>(length), flags,
                    reinterpret_cast<sockaddr*>(&address), &address_length);
  });
  if (result >= 0) {
    sender_ip = AddressToText(BytesOf(address));
    sender_port = ntohs(address.sin_port);
  }
  return static_cast<int32_t>(result);
}

int TStackPosix::SockSelect(TSocketList* read_list, TSocketList* write_list,
                            TSocketList* error_list, int32_t timeout_ms) {
  TSocketList* lists[] = {read_list, write_list, error_list};
  // Fixed storage: waiting never allocates.
  pollfd entries[3 * kSocketSetSize];
  int list_of_entry[3 * kSocketSetSize];
  nfds_t count = 0;
  for (int kind = 0; kind < 3; ++kind) {
    TSocketList* list = lists[kind];
    if (list == nullptr) continue;
    if (list->HandleCount() > kSocketSetSize) throw EStackSetSizeExceeded();
    for (int32_t index = 0; index < list->HandleCount(); ++index) {
      entries[count] = pollfd{list->HandleAt(index), PollEvents(kind), 0};
      list_of_entry[count++] = kind;
    }
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int result = poll(entries, count, PollTimeout(timeout_ms));
  while (result == -1 && errno == EINTR) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    result = poll(entries, count, wait_ms);
  }
  if (result == -1) return -1;
  for (nfds_t entry = 0; entry < count; ++entry) {
    if ((entries[entry].revents & POLLNVAL) != 0) {
      // select refuses a handle that is no socket; poll would just skip it.
      errno = EBADF;
      return -1;
    }
  }

  int ready = 0;
  for (TSocketList* list : lists) {
    if (list != nullptr) list->Clear();
  }
  for (nfds_t entry = 0; entry < count; ++entry) {
    const int kind = list_of_entry[entry];
    if (!IsReady(kind, entries[entry].revents)) continue;
    lists[kind]->AddHandle(entries[entry].fd);
    ++ready;
  }
  return ready;
}

int32_t TStackPosix::SockSend(TSocketId handle, const void* buffer, int32_t length, int flags) {
  return static_cast<int32_t>(Restarting(
      [&] { return send(handle, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL); }));
}

int32_t TStackPosix::SockSendTo(TSocketId handle, const void* buffer, int32_t length, int flags,
                                const std::string& ip, int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  const TAddressBytes bytes = PackAddress(ip);
  std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
  return static_cast<int32_t>(Restarting([&] {
    return sendto(handle, buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }));
}

int TStackPosix::SockSetOption(TSocketId handle, int level, int option, const void* value,
                               int32_t length) {
  return setsockopt(handle, level, option, value, static_cast<socklen_t>(length));
}

TSocketId TStackPosix::SockCreate(int family, int type, int protocol) {
  // Close-on-exec, so that a child process (a server a test starts) never inherits it.
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int TStackPosix::SockShutdown(TSocketId handle, int how) {
  return shutdown(handle, how);
}

std::string TStackPosix::ErrorText(int32_t code) {
  if (code == WSAHOST_NOT_FOUND) return FormatSocketError(code, "Host not found.");
  return TStack::ErrorText(code);
}

int32_t TStackPosix::SystemErrorCode() {
  return WinsockCodeFromErrno(errno);
}

void TStackPosix::SockPeerAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) {
  TSocketAddress address;
  CheckSocketResult(getpeername(handle, address.Get(), &address.Length));
  family = address.Family();
  ip = TextOf(*this, address);
  port = PortOf(address);
}

void TStackPosix::SockLocalAddress(TSocketId handle, int& family, std::string& ip, int32_t& port) {
  TSocketAddress address;
  CheckSocketResult(getsockname(handle, address.Get(), &address.Length));
  family = address.Family();
  ip = TextOf(*this, address);
  port = PortOf(address);
}

int TStackPosix::SockGetOption(TSocketId handle, int level, int option, void* value,
                               int32_t& length) {
  socklen_t size = static_cast<socklen_t>(length);
  const int result = getsockopt(handle, level, option, value, &size);
  length = static_cast<int32_t>(size);
  if (result == 0 && level == SOL_SOCKET && option == SO_ERROR &&
      size == static_cast<socklen_t>(sizeof(int))) {
    int* error = static_cast<int*>(value);
    *error = WinsockCodeFromErrno(*error);
  }
  return result;
}

std::string TStackPosix::AddressToText(const TAddressBytes& address) {
  return platform::IntToStr(address[0]) + "." + platform::IntToStr(address[1]) + "." +
         platform::IntToStr(address[2]) + "." + platform::IntToStr(address[3]);
}

void TStackPosix::TextToAddress(const std::string& text, TAddressBytes& address) {
  std::string rest = text;
  for (int index = 0; index < kQuadParts; ++index) {
    // A byte keeps the low eight bits of a part above 255.
    address[index] = static_cast<uint8_t>(platform::StrToInt(TakeAddressPart(rest)));
  }
}

int TStackPosix::SockSetNonBlocking(TSocketId handle, bool non_blocking) {
  int value = non_blocking ? 1 : 0;
  return ioctl(handle, FIONBIO, &value);
}

int32_t TStackPosix::SockPendingBytes(TSocketId handle) {
  int value = 0;
  return ioctl(handle, FIONREAD, &value) == -1 ? -1 : value;
}

namespace {

int SetTimeoutOption(TSocketId handle, int option, int32_t timeout_ms) {
  const int32_t limit_ms = std::max(0, timeout_ms);
  const timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
  return setsockopt(handle, SOL_SOCKET, option, &limit, sizeof limit);
}

}  // namespace

int TStackPosix::SockSetReceiveTimeout(TSocketId handle, int32_t timeout_ms) {
  return SetTimeoutOption(handle, SO_RCVTIMEO, timeout_ms);
}

int TStackPosix::SockSetSendTimeout(TSocketId handle, int32_t timeout_ms) {
  return SetTimeoutOption(handle, SO_SNDTIMEO, timeout_ms);
}

int TStackPosix::SockSetReceiveLowWater(TSocketId handle, int32_t bytes) {
  const int value = bytes;
  return setsockopt(handle, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

int32_t TStackPosix::SockRecvNoWait(TSocketId handle, void* buffer, int32_t length) {
  return SockRecv(handle, buffer, length, MSG_DONTWAIT);
}

// ---- file serving ----

int64_t SendFileServe(TSocketId handle, const std::string& file_name) {
  const int file = open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file == -1) return 0;
  int64_t sent = 0;
  struct stat status {};
  if (fstat(file, &status) == 0) {
    SigPipeBlock no_sigpipe;
    off_t offset = 0;
    while (offset < status.st_size) {
      const ssize_t result =
          sendfile(handle, file, &offset, static_cast<size_t>(status.st_size - offset));
      if (result == -1 && errno == EINTR) continue;
      if (result <= 0) break;
    }
    sent = offset == status.st_size ? status.st_size : 0;
  }
  close(file);
  return sent;
}

}  // namespace proxytest
