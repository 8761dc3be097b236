#pragma once

#include <cstdint>
#include <string>

#include "component/component.h"
#include "platform/deadline.h"
#include "platform/exception.h"

namespace proxytest {

class TIOHandler;

enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };
enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };

// The default port of a SOCKS server.
constexpr int32_t kDefaultSocksPort = 1080;

class ESocksError : public EException {
 public:
  using EException::EException;
};

#define PROXYTEST_SOCKS_ERROR(name, text) \
  class name : public ESocksError {       \
   public:                                \
    name() : ESocksError(text) {}         \
  };
// A reply whose version byte is not the one its protocol puts there: the server does not
// speak that SOCKS version (or any: an HTTP proxy, a web server), so nothing else it sent
// is read as SOCKS.
class ESocksReplyVersionError : public ESocksError {
 public:
  ESocksReplyVersionError(int version, uint8_t expected, uint8_t received);
};

PROXYTEST_SOCKS_ERROR(ESocksRequestFailed, "Request rejected or failed.")
PROXYTEST_SOCKS_ERROR(ESocksRequestServerFailed,
                      "Request rejected because SOCKS server cannot connect.")
PROXYTEST_SOCKS_ERROR(
    ESocksRequestIdentFailed,
    "Request rejected because the client program and identd report different user-ids.")
PROXYTEST_SOCKS_ERROR(ESocksUnknownError, "Unknown socks error.")
PROXYTEST_SOCKS_ERROR(ESocksServerRespondError, "Socks server did not respond.")
PROXYTEST_SOCKS_ERROR(ESocksAuthMethodError, "Invalid socks authentication method.")
PROXYTEST_SOCKS_ERROR(ESocksAuthError, "Authentication error to socks server.")
PROXYTEST_SOCKS_ERROR(ESocksServerGeneralError, "General SOCKS server failure.")
PROXYTEST_SOCKS_ERROR(ESocksServerPermissionError, "Connection not allowed by ruleset.")
PROXYTEST_SOCKS_ERROR(ESocksServerNetUnreachableError, "Network unreachable.")
PROXYTEST_SOCKS_ERROR(ESocksServerHostUnreachableError, "Host unreachable.")
PROXYTEST_SOCKS_ERROR(ESocksServerConnectionRefusedError, "Connection refused.")
PROXYTEST_SOCKS_ERROR(ESocksServerTTLExpiredError, "TTL expired.")
PROXYTEST_SOCKS_ERROR(ESocksServerCommandError, "Command not supported.")
PROXYTEST_SOCKS_ERROR(ESocksServerAddressError, "Address type not supported.")
#undef PROXYTEST_SOCKS_ERROR

// SOCKS proxy settings and the client side of the SOCKS 4, 4A and 5 handshakes (RFC 1928,
// RFC 1929), run over a connection the linked IO handler has already opened to the server.
class TSocksInfo : public TComponent {
 public:
  explicit TSocksInfo(platform::TFrameworkComponent* owner = nullptr);
  ~TSocksInfo() override;

  // Copies the seven settings from another TSocksInfo (not the linked IO handler).
  void Assign(const platform::TPersistent& source) override;

  // Runs the handshake of Version towards the target, every wait within deadline (EReadTimeout
  // naming the step and the server when it passes); svNoSocks does nothing.
  void RunSocksHandshake(const std::string& host, int32_t port,
                         const platform::TDeadline& deadline = platform::TDeadline(0));

  // The IO handler whose connection the handshake uses; not owned, dropped when it goes.
  TIOHandler* LinkedIOHandler() const { return linked_io_handler_; }
  void SetLinkedIOHandler(TIOHandler* io_handler);

  TSocksVersion Version = svNoSocks;
  std::string Host;
  int32_t Port = kDefaultSocksPort;
  TSocksAuthentication Authentication = saNoAuthentication;
  std::string Username;
  std::string Password;
  // Version 5 only: look the target's name up here and send its address (curl's socks5://)
  // instead of leaving the name to the server (socks5h://, the default).
  bool ResolveLocally = false;

 protected:
  void Notification(platform::TFrameworkComponent* component,
                    platform::TOperation operation) override;
  virtual void Socks4Handshake(const std::string& host, int32_t port);
  virtual void Socks5Handshake(const std::string& host, int32_t port);
  // The target as an address of the family (AF_INET for version 4, AF_UNSPEC for version 5
  // with ResolveLocally): a name is looked up here, as a step of io, within the handshake's
  // deadline (and cancellable under the anti-freeze hook).
  std::string TargetAddress(TIOHandler& io, const std::string& host, int family) const;
  // The running handshake's deadline (none outside one) and the server as "host:port".
  const platform::TDeadline& Deadline() const;
  std::string Peer() const;

 private:
  const platform::TDeadline* deadline_ = nullptr;
  TIOHandler* linked_io_handler_ = nullptr;
};

}  // namespace proxytest
