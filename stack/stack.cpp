#include "stack/stack.h"

#include <algorithm>

#include "platform/text.h"
#include "stack/socket_api.h"

namespace proxytest {

namespace {

std::atomic<TStack*> shared_stack{nullptr};

constexpr int kQuadParts = 4;
constexpr int32_t kMaxQuadPart = 255;

}  // namespace

void TSocketList::Clear() {
  while (HandleCount() > 0)
    RemoveHandle(HandleAt(HandleCount() - 1));
}

std::string TStack::TakeAddressPart(std::string& rest) {
  const size_t dot = rest.find('.');
  std::string part = rest.substr(0, dot);
  rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
  return part;
}

std::string TStack::ErrorText(int32_t code) {
  return FormatSocketError(code, SocketErrorTableText(code));
}

bool TStack::CheckSocketResult(int result, std::initializer_list<int32_t> ignorable) {
  if (result != -1) return false;
  const int32_t code = SystemErrorCode();
  LastFailure = code;
  if (std::find(ignorable.begin(), ignorable.end(), code) != ignorable.end()) return true;
  RaiseSocketFailure(code);
}

void TStack::RaiseSocketFailure(int32_t code) {
  throw ESocketError(code, ErrorText(code));
}

void TStack::RaiseLookupFailure(int32_t code) {
  LastFailure = code;
  RaiseSocketFailure(code);
}

TSocketId TStack::NewSocket(int type, int protocol, int family) {
  const TSocketId handle = SockCreate(family, type, protocol);
  if (handle == InvalidSocket) throw EInvalidSocket(SystemErrorCode());
  return handle;
}

std::string TStack::ResolveToAddress(const std::string& host) {
  if (IsIPv6Literal(host)) return WithoutBrackets(host);
  if (platform::SameText(host, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedQuad(host)) return host;
  return HostToAddress(host);
}

std::vector<std::string> TStack::HostToAddresses(const std::string& host) {
  return {HostToAddress(host)};
}

std::vector<std::string> TStack::HostToAddressesWatched(const std::string& host, int family,
                                                        const TLookupWatch&) {
  if (family == AF_INET) return {HostToAddress(host)};
  return HostToAddresses(host);
}

std::vector<std::string> TStack::ResolveToAddresses(const std::string& host) {
  if (IsIPv6Literal(host)) return {WithoutBrackets(host)};
  if (platform::SameText(host, "LOCALHOST") || IsDottedQuad(host)) return {ResolveToAddress(host)};
  return HostToAddresses(host);
}

std::vector<std::string> TStack::ResolveToAddressesWatched(const std::string& host, int family,
                                                           const TLookupWatch& watch) {
  if (IsIPv6Literal(host)) return {WithoutBrackets(host)};
  if (platform::SameText(host, "LOCALHOST") || IsDottedQuad(host)) return {ResolveToAddress(host)};
  return HostToAddressesWatched(host, family, watch);
}

bool TStack::IsIPv6Literal(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, WithoutBrackets(text).c_str(), &address) == 1;
}

std::string TStack::WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string TStack::BracketedHost(const std::string& host) {
  if (!host.empty() && host.front() != '[' && IsIPv6Literal(host)) return "[" + host + "]";
  return host;
}

int TStack::FamilyOf(const std::string& ip) {
  return ip.find(':') != std::string::npos ? AF_INET6 : AF_INET;
}

bool TStack::IsDottedQuad(const std::string& text) {
  std::string rest = text;
  for (int index = 0; index < kQuadParts; ++index) {
    const std::string part = index < kQuadParts - 1 ? TakeAddressPart(rest) : rest;
    const std::optional<int32_t> value = platform::TryStrToInt(part);
    if (!value || *value < 0 || *value > kMaxQuadPart) return false;
  }
  return true;
}

TAddressBytes TStack::PackAddress(const std::string& ip) {
  TAddressBytes address{};
  TextToAddress(ip, address);
  return address;
}

TStack* SharedStack() {
  return shared_stack.load();
}

void SetSharedStack(std::unique_ptr<TStack> stack) {
  std::unique_ptr<TStack> previous(shared_stack.exchange(stack.release()));
}

}  // namespace proxytest
