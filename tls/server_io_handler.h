#pragma once

#include <memory>

#include "component/component.h"
#include "stack/stack.h"
#include "tls/ssl_io_handler.h"
#include "tls/tls_events.h"

namespace proxytest {

// A server's source of IO handlers for accepted connections.
class TServerIOHandler : public TComponent {
 public:
  using TComponent::TComponent;

  virtual void PrepareServer() {}
  // A handler carrying the connection accepted from the listening socket; none here.
  virtual std::unique_ptr<TIOHandler> AcceptClient(TSocketId listening);
};

// Accepts TLS connections: every accepted handler shares this server's options and context;
// the handshake runs in the accepted handler's AfterServerAccept. The server must outlive the
// handlers it gave out.
class TServerIOHandlerSSL : public TServerIOHandler, public TTlsEventHandler {
 public:
  explicit TServerIOHandlerSSL(platform::TFrameworkComponent* owner = nullptr);
  ~TServerIOHandlerSSL() override;

  // Builds the server context from SSLOptions, as a client handler does but server kind.
  void PrepareServer() override;
  std::unique_ptr<TIOHandler> AcceptClient(TSocketId listening) override;

  void NotifyStatusInfo(const std::string& message) override;
  void AskKeyPassword(std::string& password) override;
  bool AskVerifyPeer(TX509& certificate) override;

  TSSLOptions* SSLOptions() const { return options_.get(); }
  TSSLContext* TlsContext() const { return context_.get(); }

  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;

 private:
  std::unique_ptr<TSSLOptions> options_;
  std::unique_ptr<TSSLContext> context_;
  bool prepared_ = false;
};

}  // namespace proxytest
