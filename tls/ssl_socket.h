#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "component/component.h"
#include "platform/deadline.h"
#include "stack/stack.h"
#include "tls/openssl_binding.h"
#include "tls/peer_report.h"
#include "tls/tls_callbacks.h"

namespace proxytest {

class TSSLContext;
class TSSLSocket;

// What a session negotiated; every read asks the session's current cipher again.
class TSSLCipher {
 public:
  explicit TSSLCipher(TSSLSocket& session) : session_(session) {}

  std::string CipherName() const;
  std::string CipherVersion() const;
  int32_t CipherBits() const;  // the algorithm's bit count
  std::string CipherDescription() const;

 private:
  const SSL_CIPHER* Current() const;
  TSSLSocket& session_;
};

// One OpenSSL SSL: the handshake on a connected socket, then reads and writes through it.
// Destroying it shuts the session down and frees it.
class TSSLSocket final : public TTlsSessionState {
 public:
  explicit TSSLSocket(TTlsEventHandler* owner_handler);
  ~TSSLSocket() override;
  TSSLSocket(const TSSLSocket&) = delete;
  TSSLSocket& operator=(const TSSLSocket&) = delete;

  // Client side: the server name sent is expected_host when it is a host name, and the
  // server's certificate must be issued for it (name or IP address). A refusal raises
  // EOSSLConnectError with the reason after its fixed start and Report attached; Report is
  // filled either way.
  // limit_ms above 0 bounds the whole handshake: the socket is non-blocking meanwhile and
  // every wait for the peer gets the time left, also a carried session's wait for records;
  // EReadTimeout naming the handshake and peer when it runs out. 0 or below: no limit. While
  // the anti-freeze hook is active, the waits are polls of at most its idle time with the
  // hook run between them, so a cancel (ECancelled from the hook) ends the handshake.
  void ClientHandshake(TSocketId socket, TSSLContext& context, const std::string& expected_host,
                       int32_t limit_ms = 0, const std::string& peer = std::string());
  // Server side: EOSSLAcceptError.
  void ServerHandshake(TSocketId socket, TSSLContext& context);
  // Bytes read, 0 when the peer closed (EndedWithoutCloseNotify tells whether it said so),
  // below 0 on a socket failure; a call a signal interrupted is made again. A TLS failure (a broken
  // record, an alert) raises EOSSLTransferError with OpenSSL's reason.
  // limit_ms above 0 bounds the wait for the rest of a record (and for the records of a
  // carried session): the socket is non-blocking meanwhile, and EReadTimeout "Read Timeout"
  // when the limit runs out. 0 or below: no limit. While the anti-freeze hook is active, the
  // waits are polls of at most its idle time with the hook run between them.
  // The socket is non-blocking from the first bounded wait on and stays so for the next one;
  // a read without a limit and every write make it blocking again (a write waits in the
  // socket, under its send time-out).
  int32_t ReadTls(void* buffer, int32_t count, int32_t limit_ms = 0);
  int32_t WriteTls(const void* buffer, int32_t count);
  // The socket blocking again, for plain reads and writes after the session.
  void RestoreBlocking();
  int TlsErrorKind(int result);
  // Decrypted bytes or received records wait in this session (or in the one carrying it), so
  // a read may find them without the socket.
  bool HasPendingInput() const;
  // Created on first request once SslHandle exists; nullptr before.
  TSSLCipher* CipherInfo();
  // "Cipher: name = ...; description = ...; bits = ...; version = ...; "
  std::string CipherText();

  TSSLContext* Context = nullptr;  // not owned
  const TSSLSettings* ContextSettings() const override;
  SSL* SslHandle = nullptr;
  // "host:port" of the proxy whose tunnel the handshake runs through; empty when direct. Set
  // before ClientHandshake.
  std::string TunnelProxy;
  // The session whose records carry this one's (TLS to the target inside the TLS to a proxy);
  // null when this session runs on the socket. Set before ClientHandshake; not owned, and it
  // must outlive this session.
  TSSLSocket* Carrier = nullptr;
  // The peer closed the connection without a close_notify alert: what it sent last may be cut.
  bool EndedWithoutCloseNotify = false;

  // Live sessions of the process, for leak checks.
  static int32_t LiveCount();

  struct TPeerWait;

  // Whether the session switched its socket to non-blocking mode; switched only when it is
  // not so yet, so that a body read with a limit costs no system call per record.
  class TSocketMode {
   public:
    // True when the socket is non-blocking now.
    bool MakeNonBlocking(TSocketId socket);
    void MakeBlocking(TSocketId socket);

   private:
    bool non_blocking_ = false;
  };

 private:
  // The mode of the session on the socket: a carried session's is its carrier's.
  TSocketMode& SocketMode();
  // WriteTls in the socket's mode as it is (a carrier's records during a bounded call).
  int32_t WriteRecords(const void* buffer, int32_t count);
  // One SSL_read as the socket's mode has it (blocking: until a record is in), its result as
  // ReadTls gives it.
  int32_t ReadOnce(void* buffer, int32_t count);
  // The rest of a read that gave no bytes: 0 for a close, -1 for a socket failure.
  int32_t EndOfRead(int result);
  // OpenSSL's text for the first queued error; the queue is emptied.
  static std::string TakeErrorReason();

  // One OpenSSL call: on the socket, made again when a signal cut it short; on a carrier, the
  // records it produced are written through the carrier and the records it waits for are read
  // from there, until it completes or fails. During a bounded call (a handshake, a read with a
  // limit: peer_wait) the socket is non-blocking and every read and write of the carrier waits
  // for it as peer_wait says (within its deadline, with the anti-freeze hook).
  template <typename Call>
  int Run(Call call, const TPeerWait* peer_wait = nullptr);
  // Run for a carried session within a deadline: the socket non-blocking meanwhile, each read
  // and write of the carrier's records waiting for it, EReadTimeout naming timeout_step.
  template <typename Call>
  int RunCarried(Call call, const platform::TDeadline& deadline, const std::string& timeout_step);
  // Sends what the session wrote into its outgoing buffer through the carrier; false when the
  // carrier could not send it. During a bounded call a full socket is waited for.
  bool FlushToCarrier(const TPeerWait* peer_wait);
  // Hands the session the carrier's next records (or the carrier's end); false when none came.
  // During a bounded call the carrier's socket is waited for.
  bool FeedFromCarrier(const TPeerWait* peer_wait);
  // Gives the session memory buffers in place of the socket.
  void AttachCarrierBuffers();
  void ReadAhead();

  template <typename NoSessionError>
  void CreateSession(TSSLContext& context);
  void ExpectHost(const std::string& expected_host);
  bool PeerIssuedFor(const std::string& expected_host);
  // Protocol, cipher and presented chain into Report.
  void CollectPeer();
  // Why SSL_connect failed, and its words: the noted verification refusal, else OpenSSL's
  // reason.
  struct TRefusal {
    TTlsRefusalReason Reason = trUnknown;
    std::string Text;
  };
  TRefusal HandshakeFailure(int result);
  EOSSLConnectError Refused(const TRefusal& refusal);
  // Through a tunnel, whether the proxy appears to inspect TLS (Report's Inspection).
  void NoteInspection();
  // A chain anchored in the added root certificate file.
  void NoteTrustedThroughAddedFile();
  // A refusal (an alert) of a server that asked for a client certificate when none was
  // given, and its words.
  bool IsClientCertificateRefusal(unsigned long code) const;
  static TRefusal ClientCertificateRefusal(const std::string& reason);
  void ReportCipher();

  // The socket of the handshake: a carried session's is its carrier's.
  TSocketId socket_ = InvalidSocket;
  TSocketMode socket_mode_;
  std::unique_ptr<TSSLCipher> cipher_info_;
  // The memory buffers of a carried session, owned by SslHandle.
  BIO* carrier_in_ = nullptr;
  BIO* carrier_out_ = nullptr;
  bool carrier_ended_ = false;
};

}  // namespace proxytest
