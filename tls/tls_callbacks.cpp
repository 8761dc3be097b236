#include "tls/tls_callbacks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace proxytest {

namespace {

// Holds one of the callback locks while it exists (the library may have been stopped).
class CallbackGuard {
 public:
  explicit CallbackGuard(platform::TCriticalSection* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~CallbackGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;

 private:
  platform::TCriticalSection* lock_;
};

// The password must not outlive its copy for OpenSSL.
void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i)
    bytes[i] = 0;
  secret.clear();
}

TTlsSessionState* SessionOf(const SSL* session) {
  return session != nullptr ? static_cast<TTlsSessionState*>(SessionObjectOf(session)) : nullptr;
}

TTlsSessionState* SessionOf(X509_STORE_CTX* store_context) {
  auto* session = static_cast<SSL*>(
      Tls().X509_STORE_CTX_get_ex_data(store_context, Tls().SSL_get_ex_data_X509_STORE_CTX_idx()));
  return SessionOf(session);
}

// Notes the first refusal in the session's report; the verdict to return to OpenSSL: a refusal
// becomes an acceptance when the context lets refused certificates through.
int NoteVerdict(int verdict, X509_STORE_CTX* store_context) {
  if (verdict > 0) return verdict;
  TTlsSessionState* session_object = SessionOf(store_context);
  if (session_object == nullptr) return verdict;
  TTlsPeerReport& report = session_object->Report;
  if (report.VerifyError == X509_V_OK) {
    report.VerifyError = Tls().X509_STORE_CTX_get_error(store_context);
    report.VerifyErrorDepth = Tls().X509_STORE_CTX_get_error_depth(store_context);
  }
  const TSSLSettings* context = session_object->ContextSettings();
  return context != nullptr && context->AcceptRefusedCertificate ? 1 : verdict;
}

}  // namespace

void TTlsCallbackState::RethrowPendingFailure() {
  if (!PendingFailure) return;
  std::exception_ptr failure = std::exchange(PendingFailure, nullptr);
  std::rethrow_exception(failure);
}

int KeyPasswordCallback(char* buffer, int size, int rwflag, void* data) {
  (void)rwflag;
  CallbackGuard guard(PasswordLock());
  auto* context = static_cast<TTlsCallbackState*>(data);
  std::string password;
  try {
    if (context != nullptr && context->OwnerHandler != nullptr) {
      context->OwnerHandler->AskKeyPassword(password);
    }
  } catch (...) {
    // It must not unwind through OpenSSL; the context raises it when the load returns.
    if (context != nullptr && !context->PendingFailure) {
      context->PendingFailure = std::current_exception();
    }
    Wipe(password);
    return 0;
  }
  if (buffer == nullptr || size <= 0) {
    Wipe(password);
    return 0;
  }
  // The password and its NUL must both fit in OpenSSL's buffer.
  const int copied = std::min(static_cast<int>(password.size()), size - 1);
  std::memcpy(buffer, password.data(), static_cast<size_t>(copied));
  buffer[copied] = '\0';
  Wipe(password);
  return copied;
}

void StatusInfoCallback(const SSL* session, int where, int value) {
  (void)where;
  (void)value;
  CallbackGuard guard(StatusLock());
  TTlsSessionState* session_object = SessionOf(session);
  if (session_object == nullptr) return;
  try {
    const std::string message =
        platform::Format("SSL status: \"%s\"", Tls().SSL_state_string_long(session));
    if (session_object->OwnerHandler != nullptr)
      session_object->OwnerHandler->NotifyStatusInfo(message);
  } catch (...) {
    // It must not unwind through OpenSSL; the session raises it when the call returns.
    if (!session_object->PendingFailure) session_object->PendingFailure = std::current_exception();
  }
}

int PeerCertCallback(int preverify_ok, X509_STORE_CTX* store_context) {
  CallbackGuard guard(VerifyLock());
  bool program_verdict = true;
  try {
    TX509 certificate(Tls().X509_STORE_CTX_get_current_cert(store_context));
    auto* session = static_cast<SSL*>(Tls().X509_STORE_CTX_get_ex_data(
        store_context, Tls().SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (session == nullptr) return preverify_ok;
    TTlsSessionState* session_object = SessionOf(session);
    const int depth = Tls().X509_STORE_CTX_get_error_depth(store_context);
    if (session_object != nullptr && session_object->OwnerHandler != nullptr) {
      program_verdict = session_object->OwnerHandler->AskVerifyPeer(certificate);
    }
    const TSSLSettings* context =
        session_object != nullptr ? session_object->ContextSettings() : nullptr;
    const int32_t deepest = context != nullptr ? context->VerifyDepth : 0;
    if (preverify_ok <= 0 || depth > deepest) preverify_ok = 0;
  } catch (...) {
    // A failing OnVerifyPeer does not decide by itself: the verdicts stay as they were.
  }
  const bool accepted = program_verdict && preverify_ok > 0;
  if (!accepted && Tls().X509_STORE_CTX_get_error(store_context) == X509_V_OK) {
    Tls().X509_STORE_CTX_set_error(store_context, X509_V_ERR_APPLICATION_VERIFICATION);
  }
  return NoteVerdict(accepted ? 1 : 0, store_context);
}

// No lock: it runs no event and touches only its own session's report.
int RecordingVerifyCallback(int preverify_ok, X509_STORE_CTX* store_context) {
  return NoteVerdict(preverify_ok, store_context);
}

// No lock either, for the same reason.
int ClientCertificateCallback(SSL* session, X509** certificate, EVP_PKEY** key) {
  (void)certificate;
  (void)key;
  if (TTlsSessionState* session_object = SessionOf(session))
    session_object->Report.ClientCertificateRequested = true;
  return 0;
}

}  // namespace proxytest
