#include "tls/ssl_io_handler.h"

#include <algorithm>

#include "component/anti_freeze.h"
#include "component/phase.h"
#include "platform/deadline.h"
#include "platform/time_limits.h"

namespace proxytest {

TSSLIOHandlerSocket::TSSLIOHandlerSocket(platform::TFrameworkComponent* owner)
    : TIOHandlerSocket(owner),
      own_options_(std::make_unique<TSSLOptions>()),
      options_(own_options_.get()) {}

TSSLIOHandlerSocket::~TSSLIOHandlerSocket() {
  TlsSession.reset();
  ProxySession.reset();
  ReleaseTlsContext();
}

void TSSLIOHandlerSocket::ConnectTransport(const std::string& host, int32_t port,
                                           const std::string& bound_ip, int32_t bound_port,
                                           int32_t bound_port_low, int32_t bound_port_high,
                                           int32_t timeout_ms) {
  // A session left from an earlier connection that was never closed belongs to its old socket.
  TlsSession.reset();
  // The handshake after the connect shares the connect's deadline.
  const platform::TDeadline deadline(timeout_ms);
  ProxySession.reset();
  proxy_peer_report_ = TTlsPeerReport{};
  {
    // A SOCKS handshake inside the connect speaks plain SOCKS to its server: the TLS session
    // (with a proxy or the target) starts only on the connection it opens.
    socks_handshake_ = true;
    struct TPlainForSocks {
      bool& flag;
      ~TPlainForSocks() { flag = false; }
    } plain_for_socks{socks_handshake_};
    TIOHandlerSocket::ConnectTransport(host, port, bound_ip, bound_port, bound_port_low,
                                       bound_port_high, timeout_ms);
  }
  if (ProxyOverTls) {
    StartProxySession(host, port,
                      deadline.Unlimited() ? HandshakeTimeout : std::max(1, deadline.LeftMs()));
  }
  ExpectedHost = host;
  HandshakePeer.clear();
  connected_host_ = host;
  connected_port_ = port;
  plain_bytes_sent_ = false;
  NotifyBeforeTlsStart();
  try {
    PrepareTlsContext();
  } catch (const EOSSLCouldNotLoadSSLLibrary&) {
    // Plain talk (to a proxy) needs no library yet: the failure waits for the switch to TLS.
    if (!plain_transfer_) throw;
  }
  if (!plain_transfer_) {
    // A limit that has run out still lets the handshake look once, then fail in time.
    StartTlsSession(deadline.Unlimited() ? HandshakeTimeout : std::max(1, deadline.LeftMs()));
  }
}

void TSSLIOHandlerSocket::StartProxySession(const std::string& host, int32_t port,
                                            int32_t limit_ms) {
  const std::string peer = host + ":" + std::to_string(port);
  TPhaseScope step(*this, phTlsHandshake, peer);
  proxy_context_.reset();
  auto context = std::make_unique<TSSLContext>();
  context->OwnerHandler = this;
  context->CopySettings(ProxyTlsOptions);
  context->StatusInfoWanted = static_cast<bool>(OnStatusInfo);
  context->BuildContext(tckClient);
  proxy_context_ = std::move(context);
  // Held by the handler from the start: a cancel from the anti-freeze hook closes the transport,
  // and the session must go (with its close_notify) before the socket does.
  ProxySession = std::make_unique<TSSLSocket>(this);
  ProxySession->Context = proxy_context_.get();
  try {
    ProxySession->ClientHandshake(Endpoint()->OsSocket, *proxy_context_, host, limit_ms, peer);
    proxy_peer_report_ = ProxySession->Report;
  } catch (const EOSSLConnectError& refused) {
    proxy_peer_report_ = ProxySession->Report;
    ProxySession.reset();
    // The target's handshake comes later: this one's failure must say it was the proxy's.
    throw EOSSLConnectError(refused.Reason,
                            "TLS to the proxy " + peer + " failed. " + refused.Detail,
                            refused.Report, peer);
  } catch (...) {
    ProxySession.reset();
    throw;
  }
}

void TSSLIOHandlerSocket::PrepareTlsContext() {
  ReleaseTlsContext();
  own_context_ = std::make_unique<TSSLContext>();
  context_ = own_context_.get();
  context_->OwnerHandler = this;
  context_->CopySettings(*options_);
  context_->VerifyCallbackWanted = static_cast<bool>(OnVerifyPeer);
  context_->StatusInfoWanted = static_cast<bool>(OnStatusInfo);
  context_->BuildContext(tckClient);
}

void TSSLIOHandlerSocket::PrepareTransport() {
  TIOHandlerSocket::PrepareTransport();
}

void TSSLIOHandlerSocket::StartTlsSession() {
  StartTlsSession(HandshakeTimeout);
}

void TSSLIOHandlerSocket::StartTlsSession(int32_t limit_ms) {
  if (TlsSession) return;
  if (context_ == nullptr) throw EOSSLCouldNotLoadSSLLibrary();
  ended_without_close_notify_ = false;
  TlsSession = std::make_unique<TSSLSocket>(this);
  TlsSession->Context = context_;
  // Plain bytes before TLS on this connection were a CONNECT: the peer is the proxy.
  if (plain_bytes_sent_) {
    TlsSession->TunnelProxy = connected_host_ + ":" + std::to_string(connected_port_);
  }
  const std::string peer = HandshakePeer.empty()
                               ? connected_host_ + ":" + std::to_string(connected_port_)
                               : HandshakePeer;
  TPhaseScope step(*this, phTlsHandshake, peer);
  TlsSession->Carrier = ProxySession.get();
  try {
    TlsSession->ClientHandshake(Endpoint()->OsSocket, *context_, ExpectedHost, limit_ms, peer);
  } catch (const EOSSLConnectError& error) {
    PublishPeerReport();
    step.Fail(error.Message());
    throw;
  } catch (const platform::Exception& error) {
    step.Fail(error.Message());
    throw;
  }
  PublishPeerReport();
  TPhaseReport& report = step.Report();
  report.TlsProtocol = peer_report_.Protocol;
  report.TlsCipher = peer_report_.Cipher;
  if (!peer_report_.Chain.empty()) {
    report.PeerSubject = peer_report_.Chain.front().Subject;
    report.PeerIssuer = peer_report_.Chain.front().Issuer;
  }
  step.Succeed(peer_report_.Protocol + " " + peer_report_.Cipher);
}

void TSSLIOHandlerSocket::PublishPeerReport() {
  peer_report_ = TlsSession->Report;
  if (OnPeerReport) OnPeerReport(this, peer_report_);
}

void TSSLIOHandlerSocket::SetPlainTransfer(bool value) {
  if (!value && IsTransportOpen()) {
    if (context_ == nullptr) throw EOSSLCouldNotLoadSSLLibrary();
    // The session waits by itself, for records rather than owed bytes.
    ResetReceiveOptions();
    StartTlsSession();
  }
  // Plain bytes on the socket itself are read and written blocking.
  if (value && !plain_transfer_ && TlsSession && !ProxySession) TlsSession->RestoreBlocking();
  plain_transfer_ = value;
}

int32_t TSSLIOHandlerSocket::ReceiveBytes(void* buffer, int32_t count) {
  if (socks_handshake_) return TIOHandlerSocket::ReceiveBytes(buffer, count);
  if (plain_transfer_ && ProxySession) return ProxySession->ReadTls(buffer, count, ReceiveTimeout);
  if (plain_transfer_) return TIOHandlerSocket::ReceiveBytes(buffer, count);
  return ReceiveEncrypted(buffer, count);
}

int32_t TSSLIOHandlerSocket::SendBytes(const void* buffer, int32_t count) {
  if (socks_handshake_) return TIOHandlerSocket::SendBytes(buffer, count);
  if (plain_transfer_) {
    plain_bytes_sent_ = plain_bytes_sent_ || count > 0;
    if (ProxySession) return ProxySession->WriteTls(buffer, count);
    return TIOHandlerSocket::SendBytes(buffer, count);
  }
  return SendEncrypted(buffer, count);
}

bool TSSLIOHandlerSocket::WaitReadable(int32_t timeout_ms) {
  if (!plain_transfer_ && TlsSession && TlsSession->HasPendingInput()) return true;
  if (plain_transfer_ && ProxySession && ProxySession->HasPendingInput()) return true;
  return TIOHandlerSocket::WaitReadable(timeout_ms);
}

void TSSLIOHandlerSocket::SetReceiveLowWater(int32_t bytes) {
  // Owed bytes of a body are plaintext: inside TLS they arrive in records, partly read ahead.
  TIOHandlerSocket::SetReceiveLowWater(plain_transfer_ && !ProxySession ? bytes : 1);
}

bool TSSLIOHandlerSocket::ReceiveWaiting(void* buffer, int32_t count, int32_t wait_ms,
                                         int32_t& received) {
  if (plain_transfer_) {
    return !ProxySession && TIOHandlerSocket::ReceiveWaiting(buffer, count, wait_ms, received);
  }
  // A session's read without a limit blocks in the socket until a record is whole, so it needs
  // no wait before it. Other reads wait with WaitReadable and the session's own bounded waits;
  // a session inside a proxy's TLS takes its records from that session.
  if (wait_ms != NoTimeLimit || TAntiFreezeBase::IsHookActive() || !TlsSession ||
      TlsSession->SslHandle == nullptr || TlsSession->Carrier != nullptr) {
    return false;
  }
  received = ReceiveEncrypted(buffer, count);
  return true;
}

int32_t TSSLIOHandlerSocket::ReceiveEncrypted(void* buffer, int32_t count) {
  if (!TlsSession || TlsSession->SslHandle == nullptr) {
    // Never plain bytes where TLS was asked for: without a session the connection is unusable.
    if (!IsTransportOpen()) return TIOHandlerSocket::ReceiveBytes(buffer, count);
    throw EOSSLConnectError();
  }
  const int32_t result = TlsSession->ReadTls(buffer, count, ReceiveTimeout);
  if (result == 0) ended_without_close_notify_ = TlsSession->EndedWithoutCloseNotify;
  return result;
}

int32_t TSSLIOHandlerSocket::SendEncrypted(const void* buffer, int32_t count) {
  if (!TlsSession || TlsSession->SslHandle == nullptr) {
    // Never plain bytes where TLS was asked for: without a session the connection is unusable.
    if (!IsTransportOpen()) return TIOHandlerSocket::SendBytes(buffer, count);
    throw EOSSLConnectError();
  }
  ApplySendTimeout();
  return TlsSession->WriteTls(buffer, count);
}

void TSSLIOHandlerSocket::CloseTransport() {
  // The carried session goes first: it writes into the proxy's.
  TlsSession.reset();
  ProxySession.reset();
  proxy_context_.reset();
  ReleaseTlsContext();
  TIOHandlerSocket::CloseTransport();
}

void TSSLIOHandlerSocket::AfterServerAccept() {
  try {
    TIOHandlerSocket::AfterServerAccept();
    if (!TlsSession || context_ == nullptr) throw EOSSLAcceptError();
    TlsSession->ServerHandshake(Endpoint()->OsSocket, *context_);
  } catch (...) {
    CloseTransport();
    throw;
  }
}

void TSSLIOHandlerSocket::NotifyBeforeTlsStart() {
  if (OnBeforeTlsStart) OnBeforeTlsStart(this);
}

void TSSLIOHandlerSocket::NotifyStatusInfo(const std::string& message) {
  if (OnStatusInfo) OnStatusInfo(message);
}

void TSSLIOHandlerSocket::AskKeyPassword(std::string& password) {
  if (OnGetPassword) OnGetPassword(password);
}

bool TSSLIOHandlerSocket::AskVerifyPeer(TX509& certificate) {
  return OnVerifyPeer ? OnVerifyPeer(certificate) : true;
}

void TSSLIOHandlerSocket::ShareServerSettings(TSSLOptions* options, TSSLContext* context) {
  ReleaseTlsContext();
  ServerSide = true;
  own_options_.reset();
  options_ = options;
  context_ = context;
}

void TSSLIOHandlerSocket::ReleaseTlsContext() {
  // A server-side handler uses its server's context and never frees it.
  if (ServerSide) return;
  own_context_.reset();
  context_ = nullptr;
}

}  // namespace proxytest
