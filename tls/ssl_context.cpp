#include "tls/ssl_context.h"

#include <atomic>
#include <mutex>

#include "tls/context_cache.h"
#include "tls/trust_store_cache.h"

namespace proxytest {

namespace {

constexpr int kPemFile = SSL_FILETYPE_PEM;
// SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are broken or deprecated (RFC 8996).
constexpr long kLowestProtocolVersion = TLS1_2_VERSION;

std::atomic<int32_t> live_contexts{0};

int VerifyFlags(TSSLVerifyModeSet verify_mode) {
  int flags = 0;
  if (verify_mode.Contains(sslvrfPeer)) flags += SSL_VERIFY_PEER;
  if (verify_mode.Contains(sslvrfFailIfNoPeerCert)) flags += SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (verify_mode.Contains(sslvrfClientOnce)) flags += SSL_VERIFY_CLIENT_ONCE;
  return flags;
}

// Contexts are made on several threads at once (the batch's workers): the stop actions are
// registered exactly once, and starting is serialised inside StartTlsLibrary, so two threads
// that both find no context yet start the library one after the other, the second harmlessly.
void StartLibrary() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    AddTlsStopAction(ReleaseCachedContexts);
    AddTlsStopAction(ReleaseSharedTrustStores);
  });
  if (!StartTlsLibrary()) throw EOSSLCouldNotLoadSSLLibrary();
}

// What a client offers when the protocol inside TLS is chosen (RFC 7301): HTTP/1.1 only.
constexpr unsigned char kHttp11Protocol[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

}  // namespace

void UseServerVerification(TSSLSettings& settings) {
  settings.VerifyMode = TSSLVerifyModeSet{};
  settings.VerifyDepth = 0;
}

TSSLContext::TSSLContext() {
  if (TlsContextCount <= 0) StartLibrary();
  ++TlsContextCount;
  VerifyMode = {};
  Mode = sslmUnassigned;
  SessionIdContext = 1;
  ++live_contexts;
}

TSSLContext::~TSSLContext() {
  ReleaseContext();
  --live_contexts;
}

int32_t TSSLContext::LiveCount() {
  return live_contexts;
}

void TSSLContext::CopySettings(const TSSLOptions& options) {
  static_cast<TSSLSettings&>(*this) = options;
}

void TSSLContext::BuildContext(TlsContextKind kind) {
  ReleaseContext();
  if (Mode == sslmUnassigned) Mode = kind == tckServer ? sslmServer : sslmClient;
  const std::optional<TContextKey> reuse_key = ReuseKey(kind);
  if (reuse_key) {
    CtxHandle = TakeCachedContext(*reuse_key);
    if (CtxHandle != nullptr) return;
  }
  CtxHandle = Tls().SSL_CTX_new(PickMethod());
  if (CtxHandle == nullptr) throw EOSSLCreatingContextError();
  KeepModernProtocolFloor();
  Tls().SSL_CTX_set_default_passwd_cb(CtxHandle, KeyPasswordCallback);
  // The callback sees the context only as its callback state.
  Tls().SSL_CTX_set_default_passwd_cb_userdata(CtxHandle, static_cast<TTlsCallbackState*>(this));
  LoadTrustedCertificates();
  if (!CertFile.empty() && !LoadCertificate()) throw EOSSLLoadingCertError();
  if (!KeyFile.empty() && !LoadPrivateKey()) throw EOSSLLoadingKeyError();
  if (StatusInfoWanted) Tls().SSL_CTX_set_info_callback(CtxHandle, StatusInfoCallback);
  // An empty list keeps OpenSSL's own default; a caller's list is passed on as it is.
  if (!CipherList.empty() && Tls().SSL_CTX_set_cipher_list(CtxHandle, CipherList.c_str()) <= 0) {
    throw EOSSLSettingCipherError();
  }
  if (kind == tckClient) {
    // The server's certificate is always verified. Without the program's callback a recording
    // one notes the first refusal, so that a refused handshake can say why.
    if (!VerifyMode.Empty()) {
      TSSLVerifyModeSet with_peer = VerifyMode;
      with_peer.Include(sslvrfPeer);
      ApplyVerifyMode(with_peer, VerifyCallbackWanted);
    } else {
      Tls().SSL_CTX_set_verify(CtxHandle, SSL_VERIFY_PEER, RecordingVerifyCallback);
    }
    (void)Tls().SSL_CTX_set_alpn_protos(CtxHandle, kHttp11Protocol, sizeof kHttp11Protocol);
    Tls().SSL_CTX_set_client_cert_cb(CtxHandle, ClientCertificateCallback);
  } else {
    if (!VerifyMode.Empty()) ApplyVerifyMode(VerifyMode, VerifyCallbackWanted);
    Tls().SSL_CTX_set_session_id_context(CtxHandle,
                                         reinterpret_cast<const unsigned char*>(&SessionIdContext),
                                         sizeof(SessionIdContext));
  }
  // The CA names are what a server sends when it asks for a client certificate; a client never
  // sends them, and parsing the file again costs most of a millisecond at every connect.
  if (!RootCertFile.empty() && kind != tckClient) {
    Tls().SSL_CTX_set_client_CA_list(CtxHandle,
                                     Tls().SSL_load_client_CA_file(RootCertFile.c_str()));
  }
  if (reuse_key) {
    // Later users of the context are other TSSLContext objects: no key is loaded into it, so
    // the password callback has nothing left to ask.
    Tls().SSL_CTX_set_default_passwd_cb_userdata(CtxHandle, nullptr);
    KeepContext(*reuse_key, CtxHandle);
  }
}

std::optional<TContextKey> TSSLContext::ReuseKey(TlsContextKind kind) const {
  // Own certificates and keys may need the handler's password: such contexts are built anew.
  if (kind != tckClient || !CertFile.empty() || !KeyFile.empty()) return std::nullopt;
  return TContextKey{*this, StatusInfoWanted, VerifyCallbackWanted, TrustStoreKey(RootCertFile)};
}

// OpenSSL's configured lowest version is kept unless it would allow TLS 1.1 or older, which a
// caller's cipher list could otherwise enable again ("@SECLEVEL=0").
void TSSLContext::KeepModernProtocolFloor() {
  const long configured = Tls().SSL_CTX_ctrl(CtxHandle, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
  if (configured == 0 || configured < kLowestProtocolVersion) {
    (void)Tls().SSL_CTX_ctrl(CtxHandle, SSL_CTRL_SET_MIN_PROTO_VERSION, kLowestProtocolVersion,
                             nullptr);
  }
}

// The system's trusted certificates and RootCertFile, taken from a store already loaded for the
// same files when there is one.
void TSSLContext::LoadTrustedCertificates() {
  AttachOrLoadTrustStore(CtxHandle, TrustStoreKey(RootCertFile), [this] {
    AddSystemTrust(Tls().SSL_CTX_get_cert_store(CtxHandle));
    if (!RootCertFile.empty() && !LoadRootCertificates()) throw EOSSLLoadingRootCertError();
  });
}

const SSL_METHOD* TSSLContext::PickMethod() {
  if (Mode == sslmUnassigned) throw EOSSLModeNotSet();
  switch (Method) {
    case sslvSSLv2:
    case sslvSSLv23:
    case sslvSSLv3:
    case sslvTLSv1:
      break;
    default:
      throw EOSSLGetMethodError();
  }
  // Every family negotiates TLS with OpenSSL's configured lowest version: the old fixed-version
  // methods offered protocols that are broken today.
  switch (Mode) {
    case sslmClient:
      return Tls().TLS_client_method();
    case sslmServer:
      return Tls().TLS_server_method();
    case sslmBoth:
      return Tls().TLS_method();
    default:
      throw EOSSLGetMethodError();
  }
}

void TSSLContext::ApplyVerifyMode(TSSLVerifyModeSet verify_mode, bool with_callback) {
  if (CtxHandle == nullptr) return;
  Tls().SSL_CTX_set_verify(CtxHandle, VerifyFlags(verify_mode),
                           with_callback ? PeerCertCallback : RecordingVerifyCallback);
  Tls().SSL_CTX_set_verify_depth(CtxHandle, VerifyDepth);
}

bool TSSLContext::LoadRootCertificates() {
  return Tls().SSL_CTX_load_verify_locations(CtxHandle, RootCertFile.c_str(), nullptr) > 0;
}

bool TSSLContext::LoadCertificate() {
  return Tls().SSL_CTX_use_certificate_file(CtxHandle, CertFile.c_str(), kPemFile) > 0;
}

bool TSSLContext::LoadPrivateKey() {
  const bool loaded = Tls().SSL_CTX_use_PrivateKey_file(CtxHandle, KeyFile.c_str(), kPemFile) > 0;
  RethrowPendingFailure();
  return loaded && Tls().SSL_CTX_check_private_key(CtxHandle) > 0;
}

void TSSLContext::ReleaseContext() {
  if (CtxHandle == nullptr) return;
  Tls().SSL_CTX_free(CtxHandle);
  CtxHandle = nullptr;
}

}  // namespace proxytest
