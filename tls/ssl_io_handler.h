#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "socket/io_handler_socket.h"
#include "tls/ssl_context.h"
#include "tls/ssl_errors.h"
#include "tls/ssl_options.h"
#include "tls/ssl_socket.h"
#include "tls/tls_events.h"

namespace proxytest {

class TSSLIOHandlerSocket;

using TCallbackEvent = std::function<void(const std::string& msg)>;
using TPasswordEvent = std::function<void(std::string& password)>;
using TVerifyPeerEvent = std::function<bool(TX509& certificate)>;
using TBeforeTlsStartEvent = std::function<void(TSSLIOHandlerSocket* sender)>;
using TPeerReportEvent =
    std::function<void(TSSLIOHandlerSocket* sender, const TTlsPeerReport& report)>;

// The socket IO handler carrying its connection over TLS. After the TCP connect (and any SOCKS
// handshake) it builds a context from SSLOptions and, unless PlainTransfer is set, runs the
// client handshake at once; receive and send then go through the TLS session. PlainTransfer
// True bypasses TLS (plain talk to a proxy); writing it False on an open connection starts the
// handshake there (the tunnel case). ExpectedHost is the name the server's certificate must be
// issued for: ConnectTransport sets it to its target host, a tunnelling caller sets it to the
// final host before writing PlainTransfer False.
class TSSLIOHandlerSocket : public TIOHandlerSocket, public TTlsEventHandler {
 public:
  explicit TSSLIOHandlerSocket(platform::TFrameworkComponent* owner = nullptr);
  ~TSSLIOHandlerSocket() override;

  void AfterServerAccept() override;
  void CloseTransport() override;
  void ConnectTransport(const std::string& host, int32_t port, const std::string& bound_ip,
                        int32_t bound_port, int32_t bound_port_low, int32_t bound_port_high,
                        int32_t timeout_ms) override;
  void PrepareTransport() override;
  int32_t ReceiveBytes(void* buffer, int32_t count) override;
  int32_t SendBytes(const void* buffer, int32_t count) override;
  // Also true at once while the session holds decrypted bytes a smaller read left behind.
  bool WaitReadable(int32_t timeout_ms) override;
  // A plain transfer as the plain socket does; a session only without a limit, its read
  // blocking until a record is whole.
  bool ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms, int32_t& received) override;
  // Only a plain transfer on its own socket counts owed bytes on the wire.
  void SetReceiveLowWater(int32_t bytes) override;

  virtual void NotifyBeforeTlsStart();
  void NotifyStatusInfo(const std::string& message) override;
  void AskKeyPassword(std::string& password) override;
  bool AskVerifyPeer(TX509& certificate) override;
  virtual int32_t ReceiveEncrypted(void* buffer, int32_t count);
  virtual int32_t SendEncrypted(const void* buffer, int32_t count);
  virtual void StartTlsSession();
  // The handshake within limit_ms (0 = none).
  void StartTlsSession(int32_t limit_ms);

  // Builds TlsContext (client kind) from SSLOptions and the events that are set.
  void PrepareTlsContext();

  bool PlainTransfer() const { return plain_transfer_; }
  bool TlsInUse() const override { return !plain_transfer_; }
  bool EndedWithoutCloseNotify() const override { return ended_without_close_notify_; }
  // False on an open transport runs the handshake (once); "Could not load SSL library." when
  // the connect found no TLS library, and the value is then not stored.
  void SetPlainTransfer(bool value);

  // The settings; the handler's own, or a server's when ServerSide.
  TSSLOptions* SSLOptions() const { return options_; }
  // The context of the current connection; nullptr while none.
  TSSLContext* TlsContext() const { return context_; }
  // Server side: use the server's options and context (neither is owned then).
  void ShareServerSettings(TSSLOptions* options, TSSLContext* context);

  // What the last client handshake of this handler found out about its server (protocol,
  // cipher, chain, refusal, inspection); empty before the first. It outlives the session.
  const TTlsPeerReport& PeerReport() const { return peer_report_; }
  // The same of the last handshake with a proxy reached over TLS (ProxyOverTls).
  const TTlsPeerReport& ProxyPeerReport() const { return proxy_peer_report_; }

  std::string ExpectedHost;
  // The peer a handshake names ("host:port"; the connection's endpoint when empty): the origin
  // behind a tunnel, set by the tunnelling caller with ExpectedHost.
  std::string HandshakePeer;
  // The limit of a client handshake in milliseconds (0 = none); a connect with a limit of its
  // own gives its handshake the time that limit has left.
  int32_t HandshakeTimeout = 0;
  std::unique_ptr<TSSLSocket> TlsSession;  // none while plain
  // The connection goes to a proxy reached over TLS: right after the TCP connect a session
  // with the proxy starts, verified against ProxyTlsOptions and the proxy's host; plain
  // transfer then runs inside it, and a TLS session to the target runs inside that one.
  // Written before the connect.
  bool ProxyOverTls = false;
  TSSLOptions ProxyTlsOptions;
  std::unique_ptr<TSSLSocket> ProxySession;  // the session with the proxy; none without one
  bool ServerSide = false;

  TCallbackEvent OnStatusInfo;
  TPasswordEvent OnGetPassword;
  TVerifyPeerEvent OnVerifyPeer;
  TBeforeTlsStartEvent OnBeforeTlsStart;
  // Fired after every client handshake, accepted or refused, before a refusal is raised.
  TPeerReportEvent OnPeerReport;

 private:
  void ReleaseTlsContext();
  void PublishPeerReport();
  // The session with the proxy, on the connected socket; a refusal names the proxy.
  void StartProxySession(const std::string& host, int32_t port, int32_t limit_ms);

  bool plain_transfer_ = false;
  // True while the connect runs its SOCKS handshake: receive and send go plain to the socket.
  bool socks_handshake_ = false;
  // The endpoint of the TCP connection, and whether plain bytes went to it before TLS: then
  // the handshake runs through that proxy's tunnel.
  std::string connected_host_;
  int32_t connected_port_ = 0;
  bool plain_bytes_sent_ = false;
  TTlsPeerReport peer_report_;
  TTlsPeerReport proxy_peer_report_;
  bool ended_without_close_notify_ = false;
  std::unique_ptr<TSSLOptions> own_options_;
  TSSLOptions* options_ = nullptr;
  std::unique_ptr<TSSLContext> own_context_;
  TSSLContext* context_ = nullptr;
  std::unique_ptr<TSSLContext> proxy_context_;
};

}  // namespace proxytest
