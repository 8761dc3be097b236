#include "socket/socks_info.h"

#include <cstring>

#include "component/phase.h"
#include "platform/connection_errors.h"
#include "platform/text.h"
#include "socket/connect_lookup.h"
#include "socket/io_handler.h"
#include "stack/socket_api.h"
#include "stack/stack.h"

namespace proxytest {

namespace {

// SOCKS 4 (and 4A) wire values.
constexpr uint8_t kSocks4Version = 4;
// The first byte of a version 4 reply.
constexpr uint8_t kSocks4ReplyVersion = 0;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks4Rejected = 91;
constexpr uint8_t kSocks4NoServerIdent = 92;
constexpr uint8_t kSocks4IdentMismatch = 93;
// 4A: an address of 0.0.0.x (x not 0) tells the server to resolve the host name that follows.
constexpr uint8_t kSocks4AAddress[4] = {0, 0, 0, 1};
constexpr int32_t kSocks4ReplySize = 8;
constexpr size_t kSocks4MaxUserId = 255;

// SOCKS 5 (RFC 1928) and its user name and password sub-negotiation (RFC 1929).
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUsernamePassword = 2;
constexpr uint8_t kMethodNoneAcceptable = 255;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomainName = 3;
constexpr uint8_t kAddressIPv6 = 4;
constexpr int32_t kMethodReplySize = 2;
constexpr int32_t kAuthReplySize = 2;
// Version, reply code, reserved, address type, and the first byte of the address (the name's
// length for a domain name).
constexpr int32_t kConnectReplyHeadSize = 5;
constexpr int32_t kIPv4RestSize = 3 + 2;   // address bytes after the first, then the port
constexpr int32_t kIPv6RestSize = 15 + 2;  // likewise
constexpr int32_t kPortSize = 2;
// Every length on the wire is one byte.
constexpr size_t kSocks5MaxField = 255;

enum class ReceiveResult { kComplete, kClosed, kFailed };

TIOHandler& LinkedOrRaise(TIOHandler* io_handler) {
  if (io_handler == nullptr) throw ESocksError("No IO handler is linked to the SOCKS settings.");
  return *io_handler;
}

// Each request goes out whole.
void SendRequest(TIOHandler& io, const std::string& request) {
  size_t sent = 0;
  while (sent < request.size()) {
    const int32_t result =
        io.SendBytes(request.data() + sent, static_cast<int32_t>(request.size() - sent));
    if (result <= 0) {
      SharedStack()->CheckSocketResult(-1);
      throw EClosedSocket();
    }
    sent += static_cast<size_t>(result);
  }
}

// Reads until the part is complete: a server may send it a byte at a time. Each wait gets the
// time left of the handshake's deadline.
ReceiveResult ReceivePart(TIOHandler& io, uint8_t* buffer, int32_t count,
                          const platform::TDeadline& deadline, const std::string& peer) {
  int32_t received = 0;
  while (received < count) {
    if (!deadline.Unlimited() && !io.WaitReadable(deadline.LeftMs())) {
      throw EReadTimeout(EReadTimeout::kText, PhaseWithPeer(phSocksHandshake, peer));
    }
    const int32_t result = io.ReceiveBytes(buffer + received, count - received);
    if (result == 0) return ReceiveResult::kClosed;
    if (result < 0) return ReceiveResult::kFailed;
    received += result;
  }
  return ReceiveResult::kComplete;
}

// Version 5: any failure to read a reply means the server did not respond.
void ReceiveSocks5Part(TIOHandler& io, uint8_t* buffer, int32_t count,
                       const platform::TDeadline& deadline, const std::string& peer) {
  bool complete = false;
  try {
    complete = ReceivePart(io, buffer, count, deadline, peer) == ReceiveResult::kComplete;
  } catch (const EReadTimeout&) {
    throw;  // a server that is there but silent: the time-out says which step waited
  } catch (const platform::Exception&) {
    complete = false;
  }
  if (!complete) throw ESocksServerRespondError();
}

void CheckReplyVersion(uint8_t version, uint8_t expected, uint8_t received) {
  if (received != expected) throw ESocksReplyVersionError(version, expected, received);
}

void AppendByte(std::string& request, uint8_t value) {
  request.push_back(static_cast<char>(value));
}

void AppendPort(std::string& request, int32_t port) {
  const uint16_t wire = SharedStack()->HostToNet16(static_cast<uint16_t>(port));
  char bytes[2];
  std::memcpy(bytes, &wire, sizeof bytes);
  request.append(bytes, sizeof bytes);
}

// A length byte and the text.
void AppendCounted(std::string& request, const std::string& text) {
  AppendByte(request, static_cast<uint8_t>(text.size()));
  request += text;
}

void CheckSocks5Field(const std::string& value, const char* what) {
  if (value.size() > kSocks5MaxField) {
    throw ESocksError(platform::Format("The SOCKS 5 %s is longer than 255 bytes.", what));
  }
}

[[noreturn]] void RaiseSocks4Reply(uint8_t code) {
  switch (code) {
    case kSocks4Rejected:
      throw ESocksRequestFailed();
    case kSocks4NoServerIdent:
      throw ESocksRequestServerFailed();
    case kSocks4IdentMismatch:
      throw ESocksRequestIdentFailed();
    default:
      throw ESocksUnknownError();
  }
}

[[noreturn]] void RaiseSocks5Reply(uint8_t code) {
  switch (code) {
    case 1:
      throw ESocksServerGeneralError();
    case 2:
      throw ESocksServerPermissionError();
    case 3:
      throw ESocksServerNetUnreachableError();
    case 4:
      throw ESocksServerHostUnreachableError();
    case 5:
      throw ESocksServerConnectionRefusedError();
    case 6:
      throw ESocksServerTTLExpiredError();
    case 7:
      throw ESocksServerCommandError();
    case 8:
      throw ESocksServerAddressError();
    default:
      throw ESocksUnknownError();
  }
}

}  // namespace

ESocksReplyVersionError::ESocksReplyVersionError(int version, uint8_t expected, uint8_t received)
    : ESocksError(
          platform::Format("The server's reply is not SOCKS %d (version byte %d%s, expected %d).",
                           version, static_cast<int>(received),
                           received > 0x20 && received < 0x7F
                               ? (std::string(" '") + static_cast<char>(received) + "'").c_str()
                               : "",
                           static_cast<int>(expected))) {}

TSocksInfo::TSocksInfo(platform::TFrameworkComponent* owner) : TComponent(owner) {}

TSocksInfo::~TSocksInfo() = default;

void TSocksInfo::Assign(const platform::TPersistent& source) {
  const auto* other = dynamic_cast<const TSocksInfo*>(&source);
  if (other == nullptr) {
    TComponent::Assign(source);
    return;
  }
  Version = other->Version;
  Host = other->Host;
  Port = other->Port;
  Authentication = other->Authentication;
  Username = other->Username;
  Password = other->Password;
  ResolveLocally = other->ResolveLocally;
}

void TSocksInfo::SetLinkedIOHandler(TIOHandler* io_handler) {
  linked_io_handler_ = io_handler;
  // The link stays until either side goes; dropping it here could also drop a notice the IO
  // handler asked for on these settings.
  if (io_handler != nullptr) FreeNotification(io_handler);
}

void TSocksInfo::Notification(platform::TFrameworkComponent* component,
                              platform::TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == platform::TOperation::opRemove && component == linked_io_handler_) {
    linked_io_handler_ = nullptr;
  }
}

void TSocksInfo::RunSocksHandshake(const std::string& host, int32_t port,
                                   const platform::TDeadline& deadline) {
  if (Version == svNoSocks) return;
  deadline_ = &deadline;
  struct TForget {
    const platform::TDeadline*& link;
    ~TForget() { link = nullptr; }
  } forget{deadline_};
  switch (Version) {
    case svNoSocks:
      return;
    case svSocks4:
    case svSocks4A:
      Socks4Handshake(host, port);
      break;
    case svSocks5:
      Socks5Handshake(host, port);
      break;
  }
}

const platform::TDeadline& TSocksInfo::Deadline() const {
  static const platform::TDeadline kNone(0);
  return deadline_ != nullptr ? *deadline_ : kNone;
}

std::string TSocksInfo::Peer() const {
  return Host + ":" + std::to_string(Port);
}

std::string TSocksInfo::TargetAddress(TIOHandler& io, const std::string& host, int family) const {
  if (TStack::IsDottedQuad(host) || platform::SameText(host, "LOCALHOST")) {
    return SharedStack()->ResolveToAddress(host);
  }
  TPhaseScope step(io, phResolve, host);
  const std::string address = LookUpForConnect(host, family, Deadline()).front();
  step.Succeed(address);
  return address;
}

void TSocksInfo::Socks4Handshake(const std::string& host, int32_t port) {
  TIOHandler& io = LinkedOrRaise(linked_io_handler_);
  // Version 4 has room for four address bytes only, and 4A's server would take the literal
  // for a name.
  if (TStack::IsIPv6Literal(host)) {
    throw ESocksError("SOCKS 4 cannot reach the IPv6 address " + TStack::WithoutBrackets(host) +
                      ": only SOCKS 5 carries IPv6 targets.");
  }
  std::string request;
  AppendByte(request, kSocks4Version);
  AppendByte(request, kCommandConnect);
  AppendPort(request, port);
  if (Version == svSocks4A) {
    request.append(reinterpret_cast<const char*>(kSocks4AAddress), sizeof kSocks4AAddress);
  } else {
    // Version 4 carries an address only: the client resolves the name itself, within the
    // connect's deadline.
    const TAddressBytes address = SharedStack()->PackAddress(TargetAddress(io, host, AF_INET));
    request.append(reinterpret_cast<const char*>(address.data()), address.size());
  }
  request += Username.substr(0, kSocks4MaxUserId);
  AppendByte(request, 0);
  if (Version == svSocks4A) {
    request += host;
    AppendByte(request, 0);
  }
  SendRequest(io, request);

  uint8_t reply[kSocks4ReplySize] = {};
  switch (ReceivePart(io, reply, kSocks4ReplySize, Deadline(), Peer())) {
    case ReceiveResult::kComplete:
      break;
    case ReceiveResult::kClosed:
      throw EConnClosedGracefully();
    case ReceiveResult::kFailed:
      SharedStack()->CheckSocketResult(-1);
      throw EConnClosedGracefully();
  }
  CheckReplyVersion(kSocks4Version, kSocks4ReplyVersion, reply[0]);
  if (reply[1] != kSocks4Granted) RaiseSocks4Reply(reply[1]);
}

void TSocksInfo::Socks5Handshake(const std::string& host, int32_t port) {
  TIOHandler& io = LinkedOrRaise(linked_io_handler_);
  const bool with_password = Authentication == saUsernamePassword;
  // A one-byte length cannot carry more; cutting a host name would connect somewhere else.
  CheckSocks5Field(host, "target host name");
  if (with_password) {
    CheckSocks5Field(Username, "user name");
    CheckSocks5Field(Password, "password");
  }

  // Method offer: exactly one method.
  const uint8_t method = with_password ? kMethodUsernamePassword : kMethodNone;
  std::string offer;
  AppendByte(offer, kSocks5Version);
  AppendByte(offer, 1);
  AppendByte(offer, method);
  SendRequest(io, offer);
  uint8_t choice[kMethodReplySize] = {};
  ReceiveSocks5Part(io, choice, kMethodReplySize, Deadline(), Peer());
  CheckReplyVersion(kSocks5Version, kSocks5Version, choice[0]);
  if (choice[1] != method || choice[1] == kMethodNoneAcceptable) throw ESocksAuthMethodError();

  // User name and password sub-negotiation.
  if (with_password) {
    std::string login;
    AppendByte(login, kAuthVersion);
    AppendCounted(login, Username);
    AppendCounted(login, Password);
    SendRequest(io, login);
    uint8_t status[kAuthReplySize] = {};
    ReceiveSocks5Part(io, status, kAuthReplySize, Deadline(), Peer());
    CheckReplyVersion(kSocks5Version, kAuthVersion, status[0]);
    if (status[1] != 0) throw ESocksAuthError();
  }

  // CONNECT by name, also for a dotted address: the server resolves it. An IPv6 literal goes
  // as its sixteen bytes, since no server would resolve "::1" as a name. ResolveLocally looks
  // the name up here and sends the address instead.
  std::string connect_request;
  AppendByte(connect_request, kSocks5Version);
  AppendByte(connect_request, kCommandConnect);
  AppendByte(connect_request, 0);
  const std::string target = ResolveLocally && !TStack::IsIPv6Literal(host)
                                 ? TargetAddress(io, host, AF_UNSPEC)
                                 : TStack::WithoutBrackets(host);
  in6_addr v6{};
  in_addr v4{};
  if (inet_pton(AF_INET6, target.c_str(), &v6) == 1) {
    AppendByte(connect_request, kAddressIPv6);
    connect_request.append(reinterpret_cast<const char*>(&v6), sizeof v6);
  } else if (ResolveLocally && inet_pton(AF_INET, target.c_str(), &v4) == 1) {
    AppendByte(connect_request, kAddressIPv4);
    connect_request.append(reinterpret_cast<const char*>(&v4), sizeof v4);
  } else {
    AppendByte(connect_request, kAddressDomainName);
    AppendCounted(connect_request, host);
  }
  AppendPort(connect_request, port);
  SendRequest(io, connect_request);

  uint8_t head[kConnectReplyHeadSize] = {};
  ReceiveSocks5Part(io, head, kConnectReplyHeadSize, Deadline(), Peer());
  CheckReplyVersion(kSocks5Version, kSocks5Version, head[0]);
  if (head[1] != 0) RaiseSocks5Reply(head[1]);

  // The bound address and port, read so that nothing of the reply stays on the connection.
  int32_t rest = 0;
  switch (head[3]) {
    case kAddressIPv4:
      rest = kIPv4RestSize;
      break;
    case kAddressDomainName:
      rest = head[4] + kPortSize;
      break;
    case kAddressIPv6:
      rest = kIPv6RestSize;
      break;
    default:
      throw ESocksServerAddressError();
  }
  uint8_t bound[kSocks5MaxField + kPortSize] = {};
  ReceiveSocks5Part(io, bound, rest, Deadline(), Peer());
}

}  // namespace proxytest
