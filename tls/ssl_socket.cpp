#include "tls/ssl_socket.h"

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "component/anti_freeze.h"
#include "component/phase.h"
#include "platform/connection_errors.h"
#include "platform/deadline.h"
#include "platform/ip_address_text.h"
#include "platform/text.h"
#include "stack/platform_stack.h"
#include "stack/stack.h"
#include "tls/ssl_context.h"
#include "tls/ssl_errors.h"

namespace proxytest {

namespace {

// SSL_CIPHER_description writes at most this much (the size its documentation asks for).
constexpr int kCipherDescriptionSize = 1024;

// The records read from a carrier at once; a TLS record holds at most 16 KiB of content.
constexpr int32_t kCarrierChunk = 17 * 1024;

std::atomic<int32_t> live_sessions{0};

// The one retry loop of every OpenSSL call here: the call is made until it succeeds or fails
// otherwise than by wanting to read or write. On a want, again(the kind SSL_get_error gave)
// meets it (a signal cut a receive short, the socket is ready now, the carrier's records are
// in) and returns true for the same call to be made again, or false to let the result stand.
template <typename Call, typename Again>
int RetryWhileWanting(SSL* ssl, Call call, Again again) {
  while (true) {
    errno = 0;
    const int result = call();
    if (result > 0) return result;
    const int kind = Tls().SSL_get_error(ssl, result);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return result;
    if (!again(kind)) return result;
  }
}

// Runs an OpenSSL call on a blocking socket until it is not cut short by a signal. There, a
// WANT_READ or WANT_WRITE means that a receive or send inside OpenSSL came back with EINTR
// (the socket BIO takes it for a retry); the same call is made again. One more call is made
// for a WANT_* without EINTR, as before, so a socket left non-blocking never spins here.
template <typename Call>
int RetryInterrupted(SSL* ssl, Call call) {
  bool retried_once = false;
  return RetryWhileWanting(ssl, call, [&retried_once](int) {
    if (errno == EINTR) return true;
    return !std::exchange(retried_once, true);
  });
}

// The longest one poll of a handshake waits: the time left, and while the anti-freeze hook is
// active no more than its idle time, so the hook (and a cancel through it) runs as often as it
// does in every other wait of the connection. -1 waits without limit.
int32_t PollSlice(const platform::TDeadline& deadline) {
  int32_t wait = deadline.Unlimited() ? -1 : deadline.LeftMs();
  if (TAntiFreezeBase::IsHookActive()) {
    const int32_t slice = std::max(1, TAntiFreezeBase::Hook()->IdleTimeOut);
    wait = wait < 0 ? slice : std::min(wait, slice);
  }
  return wait;
}

}  // namespace

// Where a handshake or a read waits for its peer, until when, and the step its time-out
// names ("" for none).
struct TSSLSocket::TPeerWait {
  TSocketId socket;
  const platform::TDeadline& deadline;
  const std::string& timeout_step;
  TSSLSocket::TSocketMode* mode;  // the socket's mode while OpenSSL reads it itself; may be null
};

namespace {

// What OpenSSL waits for next.
enum TPeerReadiness { prReadable, prWritable };

// Waits until the socket is ready: true when it is, false when the wait failed. Raises
// EReadTimeout naming the wait's step once the deadline has passed. Between slices
// the anti-freeze hook runs, with the socket blocking; a cancel raises out of it.
bool AwaitPeer(const TSSLSocket::TPeerWait& wait, TPeerReadiness readiness) {
  const std::unique_ptr<TSocketList> ready_list = MakeSocketList();
  while (true) {
    ready_list->Clear();
    ready_list->AddHandle(wait.socket);
    TSocketList* read_list = readiness == prReadable ? ready_list.get() : nullptr;
    TSocketList* write_list = readiness == prWritable ? ready_list.get() : nullptr;
    const int ready =
        SharedStack()->SockSelect(read_list, write_list, nullptr, PollSlice(wait.deadline));
    if (ready > 0) return true;
    if (ready < 0) return false;
    if (wait.deadline.Passed()) {
      throw EReadTimeout(EReadTimeout::kText, wait.timeout_step);
    }
    // The hook runs with the socket blocking: a cancel closes it, and after that nothing may
    // touch it.
    if (wait.mode != nullptr) wait.mode->MakeBlocking(wait.socket);
    TAntiFreezeBase::RunHook(true, false);
    if (wait.mode != nullptr) wait.mode->MakeNonBlocking(wait.socket);
  }
}

// An OpenSSL call (SSL_connect, SSL_read) on a non-blocking socket, waiting with poll for what
// OpenSSL wants next within the deadline (and the anti-freeze hook between polls). The socket
// stays non-blocking afterwards, for the next bounded call.
template <typename Call>
int Bounded(SSL* ssl, TSocketId socket, TSSLSocket::TSocketMode& mode,
            const platform::TDeadline& deadline, const std::string& timeout_step, Call call) {
  if (!mode.MakeNonBlocking(socket)) return RetryInterrupted(ssl, call);
  const TSSLSocket::TPeerWait wait{socket, deadline, timeout_step, &mode};
  return RetryWhileWanting(ssl, call, [&wait](int kind) {
    return AwaitPeer(wait, kind == SSL_ERROR_WANT_READ ? prReadable : prWritable);
  });
}

// The socket as OpenSSL's int: on Windows too, where a SOCKET is a handle, and handles have
// 32 significant bits even in 64-bit processes.
int FdOf(TSocketId socket) {
  return static_cast<int>(socket);
}

// Alerts a peer sent come as reasons of their own, past SSL_AD_REASON_OFFSET.
bool IsAlert(unsigned long code) {
  const int reason = ERR_GET_REASON(code);
  return ERR_GET_LIB(code) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET &&
         reason < SSL_AD_REASON_OFFSET + 256;
}

bool IsIpAddress(const std::string& host) {
  return platform::IpAddressBytes(host).Size != 0;
}

}  // namespace

const SSL_CIPHER* TSSLCipher::Current() const {
  return Tls().SSL_get_current_cipher(session_.SslHandle);
}

std::string TSSLCipher::CipherName() const {
  const char* name = Tls().SSL_CIPHER_get_name(Current());
  return name != nullptr ? name : "";
}

std::string TSSLCipher::CipherVersion() const {
  const char* version = Tls().SSL_CIPHER_get_version(Current());
  return version != nullptr ? version : "";
}

int32_t TSSLCipher::CipherBits() const {
  int algorithm_bits = 0;
  (void)Tls().SSL_CIPHER_get_bits(Current(), &algorithm_bits);
  return algorithm_bits;
}

std::string TSSLCipher::CipherDescription() const {
  const SSL_CIPHER* cipher = Current();
  if (cipher == nullptr) return std::string();
  char buffer[kCipherDescriptionSize] = {};
  const char* text = Tls().SSL_CIPHER_description(cipher, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

TSSLSocket::TSSLSocket(TTlsEventHandler* owner_handler) : TTlsSessionState(owner_handler) {
  ++live_sessions;
}

TSSLSocket::~TSSLSocket() {
  if (SslHandle != nullptr) {
    // Only the close_notify is sent (0 means the peer's is not awaited); a signal may cut
    // its send short. A carried session's stays in its buffer: the carrier closes right after.
    int sent = 0;
    do {
      errno = 0;
      sent = Tls().SSL_shutdown(SslHandle);
    } while (sent < 0 && errno == EINTR);
    Tls().SSL_free(SslHandle);
    // A shutdown after a failure leaves its errors behind; the next session starts clean.
    Tls().ERR_clear_error();
  }
  --live_sessions;
}

int32_t TSSLSocket::LiveCount() {
  return live_sessions;
}

template <typename NoSessionError>
void TSSLSocket::CreateSession(TSSLContext& context) {
  SslHandle = Tls().SSL_new(context.CtxHandle);
  if (SslHandle == nullptr) throw NoSessionError();
  if (AttachSessionObject(SslHandle, static_cast<TTlsSessionState*>(this)) < 1)
    throw EOSSLDataBindingError();
}

void TSSLSocket::ClientHandshake(TSocketId socket, TSSLContext& context,
                                 const std::string& expected_host, int32_t limit_ms,
                                 const std::string& peer) {
  Report = TTlsPeerReport{};
  Report.Host = expected_host;
  Report.TunnelProxy = TunnelProxy;
  CreateSession<EOSSLConnectError>(context);
  Context = &context;
  socket_ = socket;
  if (Carrier != nullptr) {
    AttachCarrierBuffers();
  } else {
    Tls().SSL_set_fd(SslHandle, FdOf(socket));
    ReadAhead();
  }
  ExpectHost(expected_host);
  Tls().ERR_clear_error();
  const platform::TDeadline deadline(limit_ms);
  const std::string timeout_step =
      PhaseWithPeer(phTlsHandshake, peer.empty() ? expected_host : peer);
  int result = 0;
  if (Carrier != nullptr) {
    // Also the rest of a record the proxy cut short is waited for within the same deadline.
    result = RunCarried([&] { return Tls().SSL_connect(SslHandle); }, deadline, timeout_step);
  } else if (deadline.Unlimited() && !TAntiFreezeBase::IsHookActive()) {
    socket_mode_.MakeBlocking(socket);
    result = RetryInterrupted(SslHandle, [&] { return Tls().SSL_connect(SslHandle); });
  } else {
    result = Bounded(SslHandle, socket, socket_mode_, deadline, timeout_step,
                     [&] { return Tls().SSL_connect(SslHandle); });
  }
  RethrowPendingFailure();
  CollectPeer();
  if (result < 1) throw Refused(HandshakeFailure(result));
  if (Report.VerifyError != X509_V_OK) {
    // Only a context that lets refused certificates through gets here.
    Report.Refusal = ExplainVerifyError(Report.VerifyError, Report.VerifyErrorDepth, Report.Chain,
                                        expected_host);
    Report.RefusalIgnored = true;
  }
  if (!PeerIssuedFor(expected_host)) {
    const std::string mismatch = ExplainVerifyError(
        IsIpAddress(expected_host) ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH,
        0, Report.Chain, expected_host.empty() ? "(no host)" : expected_host);
    if (!context.AcceptRefusedCertificate) throw Refused({trCertificate, mismatch});
    if (Report.Refusal.empty()) Report.Refusal = mismatch;
    Report.RefusalIgnored = true;
  }
  Report.Completed = true;
  if (Report.VerifyError == X509_V_OK) NoteTrustedThroughAddedFile();
  NoteInspection();
  ReportCipher();
}

void TSSLSocket::CollectPeer() {
  const char* version = Tls().SSL_get_version(SslHandle);
  // Before an agreement OpenSSL names the version it would try; only a finished handshake has
  // a negotiated protocol and cipher.
  const SSL_CIPHER* cipher = Tls().SSL_get_current_cipher(SslHandle);
  if (cipher != nullptr) {
    Report.Protocol = version != nullptr ? version : "";
    const char* name = Tls().SSL_CIPHER_get_name(cipher);
    Report.Cipher = name != nullptr ? name : "";
  }
  Report.Chain = DescribeChain(Tls().SSL_get_peer_cert_chain(SslHandle));
  Report.CommonNameOnly = !Report.Chain.empty() && Report.Chain.front().SubjectAltNames.empty() &&
                          !IsIpAddress(TStack::WithoutBrackets(Report.Host)) &&
                          PeerIssuedFor(Report.Host);
}

TSSLSocket::TRefusal TSSLSocket::HandshakeFailure(int result) {
  if (Report.VerifyError != X509_V_OK) {
    return {trCertificate, ExplainVerifyError(Report.VerifyError, Report.VerifyErrorDepth,
                                              Report.Chain, Report.Host)};
  }
  const int kind = TlsErrorKind(result);
  const unsigned long code = Tls().ERR_peek_error();
  const char* reason_text = code != 0 ? Tls().ERR_reason_error_string(code) : nullptr;
  const std::string reason = reason_text != nullptr ? reason_text : "";
  Tls().ERR_clear_error();
  if (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL) {
    if (IsClientCertificateRefusal(code)) return ClientCertificateRefusal(reason);
    switch (ERR_GET_REASON(code)) {
      case SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL:
        return {trHttp2Only,
                "the server does not speak HTTP/1.1, the protocol this client offered: it "
                "speaks only HTTP/2 (" +
                    reason + ")"};
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_WRONG_SSL_VERSION:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_VERSION_TOO_LOW:
        return {trProtocolVersion,
                "the server accepts none of the protocol versions this client offers (TLS 1.2 "
                "and newer): " +
                    reason};
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      case SSL_R_WRONG_CIPHER_RETURNED:
        return {trNoSharedCipher,
                "the server and this client have no cipher suite in common (or the server "
                "refused the handshake): " +
                    reason};
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return {trPeerClosed,
                "the server closed the connection during the handshake (" + reason + ")"};
      default:
        break;
    }
  }
  if (!reason.empty()) return {trHandshakeFailed, "the handshake failed: " + reason};
  if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
    return {trPeerClosed, "the server closed the connection during the handshake"};
  }
  return {};
}

bool TSSLSocket::IsClientCertificateRefusal(unsigned long code) const {
  const TSSLSettings* settings = ContextSettings();
  return Report.ClientCertificateRequested && (settings == nullptr || settings->CertFile.empty()) &&
         IsAlert(code);
}

TSSLSocket::TRefusal TSSLSocket::ClientCertificateRefusal(const std::string& reason) {
  return {trClientCertificate,
          "the server asks for a client certificate, and this client presents none: the "
          "server ended the handshake (" +
              reason + ")"};
}

EOSSLConnectError TSSLSocket::Refused(const TRefusal& refusal) {
  Report.Refusal = refusal.Text;
  const bool certificate = refusal.Reason == trCertificate;
  if (certificate) NoteInspection();
  std::string text;
  if (!refusal.Text.empty()) {
    text = (certificate ? "Certificate refused: " + refusal.Text : refusal.Text) + ".";
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  if (!Report.Inspection.empty()) text += (text.empty() ? "" : " ") + Report.Inspection;
  return EOSSLConnectError(refusal.Reason, text, std::make_shared<const TTlsPeerReport>(Report));
}

// Through a tunnel, a certificate whose issuer is not trusted is what an inspecting proxy's
// re-signing looks like, and what a service's own CA looks like too: only a certificate issued
// by the CA of the proxy's own (a proxy reached over TLS) tells them apart here.
void TSSLSocket::NoteInspection() {
  if (Carrier != nullptr && !Carrier->Report.Chain.empty() && !Report.Chain.empty() &&
      ServerIssuer(Report.Chain) == ServerIssuer(Carrier->Report.Chain)) {
    Report.InspectionEvidence = ieProxyCa;
  }
  proxytest::NoteInspection(Report);
}

// Through a tunnel, a chain whose anchor comes from the added root certificate file (only
// there it matters, and reading the file costs most of a millisecond).
void TSSLSocket::NoteTrustedThroughAddedFile() {
  if (Report.TunnelProxy.empty() || Context == nullptr || Context->RootCertFile.empty()) return;
  const TCertificateChain verified = DescribeChain(Tls().SSL_get0_verified_chain(SslHandle));
  if (verified.empty() || verified.back().Sha256Fingerprint.empty()) return;
  const TCertificateInfo& anchor = verified.back();
  for (const TCertificateInfo& added : ReadCertificateFile(Context->RootCertFile)) {
    if (added.Sha256Fingerprint == anchor.Sha256Fingerprint) {
      Report.TrustedThroughAddedFile = true;
      Report.AddedCaFile = Context->RootCertFile;
      return;
    }
  }
}

void TSSLSocket::ServerHandshake(TSocketId socket, TSSLContext& context) {
  CreateSession<EOSSLAcceptError>(context);
  Context = &context;
  socket_ = socket;
  Tls().SSL_set_fd(SslHandle, FdOf(socket));
  Tls().ERR_clear_error();
  socket_mode_.MakeBlocking(socket);
  const int result = RetryInterrupted(SslHandle, [&] { return Tls().SSL_accept(SslHandle); });
  RethrowPendingFailure();
  if (result < 1) throw EOSSLAcceptError();
  ReportCipher();
}

// The server name goes out for a host name (never for an address), and the certificate check
// of the handshake itself requires the expected name or address, so a wrong certificate fails
// SSL_connect.
void TSSLSocket::ExpectHost(const std::string& given_host) {
  // An IPv6 literal comes as URLs write it, in brackets.
  const std::string expected_host = TStack::WithoutBrackets(given_host);
  if (expected_host.empty()) return;
  if (IsIpAddress(expected_host)) {
    (void)Tls().X509_VERIFY_PARAM_set1_ip_asc(Tls().SSL_get0_param(SslHandle),
                                              expected_host.c_str());
    return;
  }
  (void)Tls().SSL_ctrl(SslHandle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(expected_host.c_str()));
  (void)Tls().SSL_set1_host(SslHandle, expected_host.c_str());
}

// The server's certificate must be issued for the expected host (RFC 6125 matching).
bool TSSLSocket::PeerIssuedFor(const std::string& given_host) {
  const std::string expected_host = TStack::WithoutBrackets(given_host);
  if (expected_host.empty()) return false;
  X509* peer = Tls().SSL_get1_peer_certificate(SslHandle);
  if (peer == nullptr) return false;
  const bool issued = IsIpAddress(expected_host)
                          ? Tls().X509_check_ip_asc(peer, expected_host.c_str(), 0) == 1
                          : Tls().X509_check_host(peer, expected_host.c_str(), expected_host.size(),
                                                  0, nullptr) == 1;
  Tls().X509_free(peer);
  return issued;
}

void TSSLSocket::ReportCipher() {
  if (OwnerHandler != nullptr) OwnerHandler->NotifyStatusInfo(CipherText());
}

std::string TSSLSocket::CipherText() {
  TSSLCipher* cipher = CipherInfo();
  return "Cipher: name = " + cipher->CipherName() + "; " +
         "description = " + cipher->CipherDescription() + "; " +
         "bits = " + platform::IntToStr(cipher->CipherBits()) + "; " +
         "version = " + cipher->CipherVersion() + "; ";
}

// SSL_get_error reads the thread's error queue, which must be empty before each call; most
// reads find it empty, and looking costs less than clearing its every entry.
namespace {
void ClearErrorQueue() {
  if (Tls().ERR_peek_error() != 0) Tls().ERR_clear_error();
}
}  // namespace

int32_t TSSLSocket::ReadTls(void* buffer, int32_t count, int32_t limit_ms) {
  const platform::TDeadline deadline(limit_ms);
  // The rest of a decrypted record needs no socket, whatever its mode.
  if (Tls().SSL_pending(SslHandle) > 0) return ReadOnce(buffer, count);
  if (deadline.Unlimited() && !TAntiFreezeBase::IsHookActive()) {
    SocketMode().MakeBlocking(socket_);
    return ReadOnce(buffer, count);
  }
  ClearErrorQueue();
  const auto read = [&] { return Tls().SSL_read(SslHandle, buffer, count); };
  // A peer may send the first bytes of a record and no more: the rest is waited for on the
  // socket made non-blocking, within the limit. The socket stays so: every record of a body
  // read with a limit comes through here, and two mode switches for each cost more than the
  // record's own receive.
  const std::string no_step;
  const int result = Carrier == nullptr
                         ? Bounded(SslHandle, socket_, socket_mode_, deadline, no_step, read)
                         : RunCarried(read, deadline, no_step);
  RethrowPendingFailure();
  if (result <= 0) return EndOfRead(result);
  return result;
}

int32_t TSSLSocket::ReadOnce(void* buffer, int32_t count) {
  ClearErrorQueue();
  const int result = Run([&] { return Tls().SSL_read(SslHandle, buffer, count); });
  RethrowPendingFailure();
  if (result <= 0) return EndOfRead(result);
  return result;
}

int32_t TSSLSocket::EndOfRead(int result) {
  switch (TlsErrorKind(result)) {
    case SSL_ERROR_ZERO_RETURN:
      return 0;  // close_notify: the peer ended the session in order
    case SSL_ERROR_SYSCALL:
      if (Tls().ERR_peek_error() == 0) {
        // A socket failure (errno, or Winsock's code, which OpenSSL clears before each
        // receive): the stack reports it.
        if (SharedStack()->SystemErrorCode() != 0 && result < 0) return -1;
        EndedWithoutCloseNotify = true;
        return 0;
      }
      break;
    case SSL_ERROR_SSL:
      if (ERR_GET_REASON(Tls().ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        Tls().ERR_clear_error();
        EndedWithoutCloseNotify = true;
        return 0;
      }
      // With TLS 1.3 a server refuses the missing client certificate after the client's side
      // of the handshake has ended: its alert is the first record read.
      if (IsClientCertificateRefusal(Tls().ERR_peek_error())) {
        const char* reason = Tls().ERR_reason_error_string(Tls().ERR_peek_error());
        Tls().ERR_clear_error();
        throw Refused(ClientCertificateRefusal(reason != nullptr ? reason : ""));
      }
      break;
    default:
      return result;
  }
  throw EOSSLTransferError(ttReadFailed, "TLS read failed: " + TakeErrorReason());
}

std::string TSSLSocket::TakeErrorReason() {
  const unsigned long code = Tls().ERR_get_error();
  Tls().ERR_clear_error();
  if (code == 0) return "unknown failure";
  char text[256] = {};
  Tls().ERR_error_string_n(code, text, sizeof text);
  return text;
}

int32_t TSSLSocket::WriteTls(const void* buffer, int32_t count) {
  // A write waits in the socket, under its send time-out.
  SocketMode().MakeBlocking(socket_);
  return WriteRecords(buffer, count);
}

int32_t TSSLSocket::WriteRecords(const void* buffer, int32_t count) {
  ClearErrorQueue();
  // A write cut short is repeated with the same arguments, as OpenSSL requires.
  const int result = Run([&] { return Tls().SSL_write(SslHandle, buffer, count); });
  RethrowPendingFailure();
  if (result <= 0 && TlsErrorKind(result) == SSL_ERROR_SSL) {
    throw EOSSLTransferError(ttWriteFailed, "TLS write failed: " + TakeErrorReason());
  }
  return result;
}

template <typename Call>
int TSSLSocket::Run(Call call, const TPeerWait* peer_wait) {
  if (Carrier == nullptr) return RetryInterrupted(SslHandle, call);
  bool flushed = true;
  const auto call_and_flush = [&] {
    const int result = call();
    // Even a failed call may have written records (an alert) that the peer should get.
    flushed = FlushToCarrier(peer_wait);
    return flushed ? result : std::min(result, -1);
  };
  return RetryWhileWanting(SslHandle, call_and_flush, [&](int kind) {
    if (!flushed) return false;
    if (kind == SSL_ERROR_WANT_WRITE) return true;  // the outgoing buffer never fills
    return !carrier_ended_ && FeedFromCarrier(peer_wait);
  });
}

bool TSSLSocket::FeedFromCarrier(const TPeerWait* peer_wait) {
  // A bounded call waits for the carrier's records within its deadline; others come after the
  // connection's own wait.
  if (peer_wait != nullptr && !Carrier->HasPendingInput() && !AwaitPeer(*peer_wait, prReadable)) {
    return false;
  }
  char records[kCarrierChunk];
  const int32_t received = RetryWhileWanting(
      Carrier->SslHandle, [&] { return Carrier->ReadOnce(records, sizeof records); },
      [peer_wait](int kind) {
        return peer_wait != nullptr && kind == SSL_ERROR_WANT_READ &&
               AwaitPeer(*peer_wait, prReadable);
      });
  if (received < 0) return false;  // the carrier's socket failed
  if (received == 0) {
    // The carrier ended: the buffer now reports an end of input instead of "try again".
    carrier_ended_ = true;
    (void)Tls().BIO_ctrl(carrier_in_, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    return true;
  }
  return Tls().BIO_write(carrier_in_, records, received) == received;
}

template <typename Call>
int TSSLSocket::RunCarried(Call call, const platform::TDeadline& deadline,
                           const std::string& timeout_step) {
  // No member may keep the wait: a cancel from the hook may destroy this session on the way
  // out.
  TSocketMode& mode = SocketMode();
  const bool non_blocking = mode.MakeNonBlocking(socket_);
  const TPeerWait wait{socket_, deadline, timeout_step, non_blocking ? &mode : nullptr};
  return Run(call, non_blocking ? &wait : nullptr);
}

bool TSSLSocket::FlushToCarrier(const TPeerWait* peer_wait) {
  char records[kCarrierChunk];
  while (Tls().BIO_ctrl(carrier_out_, BIO_CTRL_PENDING, 0, nullptr) > 0) {
    const int taken = Tls().BIO_read(carrier_out_, records, sizeof records);
    if (taken <= 0) return false;
    int32_t sent = 0;
    while (sent < taken) {
      // A write the non-blocking socket could not take is made again, the same, once it can.
      const int32_t written = RetryWhileWanting(
          Carrier->SslHandle, [&] { return Carrier->WriteRecords(records + sent, taken - sent); },
          [peer_wait](int kind) {
            return peer_wait != nullptr && kind == SSL_ERROR_WANT_WRITE &&
                   AwaitPeer(*peer_wait, prWritable);
          });
      if (written <= 0) return false;
      sent += written;
    }
  }
  return true;
}

void TSSLSocket::AttachCarrierBuffers() {
  BIO* in = Tls().BIO_new(Tls().BIO_s_mem());
  BIO* out = Tls().BIO_new(Tls().BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) Tls().BIO_free(in);
    if (out != nullptr) Tls().BIO_free(out);
    throw EOSSLConnectError();
  }
  // The session owns both from here and frees them with itself.
  Tls().SSL_set_bio(SslHandle, in, out);
  carrier_in_ = in;
  carrier_out_ = out;
  carrier_ended_ = false;
}

// A bulk body comes in records of up to 16 KiB: read one at a time, each costs a receive for
// its header, one for the rest and a readiness wait. Read ahead, several arrive in one receive
// and the waits see them buffered (HasPendingInput).
void TSSLSocket::ReadAhead() {
  constexpr size_t kReadAheadBytes = 128 * 1024;
  Tls().SSL_set_default_read_buffer_len(SslHandle, kReadAheadBytes);
  Tls().SSL_set_read_ahead(SslHandle, 1);
}

bool TSSLSocket::TSocketMode::MakeNonBlocking(TSocketId socket) {
  if (!non_blocking_) non_blocking_ = SharedStack()->SockSetNonBlocking(socket, true) == 0;
  return non_blocking_;
}

void TSSLSocket::TSocketMode::MakeBlocking(TSocketId socket) {
  if (non_blocking_) SharedStack()->SockSetNonBlocking(socket, false);
  non_blocking_ = false;
}

TSSLSocket::TSocketMode& TSSLSocket::SocketMode() {
  return Carrier != nullptr ? Carrier->SocketMode() : socket_mode_;
}

void TSSLSocket::RestoreBlocking() {
  SocketMode().MakeBlocking(socket_);
}

bool TSSLSocket::HasPendingInput() const {
  if (SslHandle == nullptr) return false;
  if (Tls().SSL_has_pending(SslHandle) == 1) return true;
  if (Carrier == nullptr) return false;
  return Tls().BIO_ctrl(carrier_in_, BIO_CTRL_PENDING, 0, nullptr) > 0 ||
         Carrier->HasPendingInput();
}

int TSSLSocket::TlsErrorKind(int result) {
  return Tls().SSL_get_error(SslHandle, result);
}

TSSLCipher* TSSLSocket::CipherInfo() {
  if (!cipher_info_ && SslHandle != nullptr) cipher_info_ = std::make_unique<TSSLCipher>(*this);
  return cipher_info_.get();
}

const TSSLSettings* TSSLSocket::ContextSettings() const {
  return Context;
}

}  // namespace proxytest
