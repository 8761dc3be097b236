#include "tls/openssl_binding.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "crypto/library_names.h"
#include "platform/broken_pipe.h"
#include "platform/shared_library.h"

namespace proxytest {

std::string CryptoLibraryName = kCryptoLibraryFile;
std::string SslLibraryName = kSslLibraryFile;
std::atomic<int32_t> TlsContextCount{0};

namespace {

void* crypto_handle = nullptr;
void* ssl_handle = nullptr;

// Contexts may be made on several threads at once (each client on its own thread): loading,
// binding and starting run one at a time, so no thread sees a half-bound table.
std::recursive_mutex& LoadLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::unique_ptr<platform::TCriticalSection> status_lock;
std::unique_ptr<platform::TCriticalSection> password_lock;
std::unique_ptr<platform::TCriticalSection> verify_lock;

std::vector<void (*)()>& StopActions() {
  static std::vector<void (*)()> actions;
  return actions;
}

// ex-data slot 0 is OpenSSL's application-data slot, free for the program's own object.
constexpr int kSessionObjectSlot = 0;

void* OpenLibrary(const std::string& name) {
  std::string reason;  // a missing entry is what the binding reports, not the loader's text
  return platform::OpenSharedLibrary(name, reason);
}

void BindEntries() {
  for (TlsEntry* entry : Tls().Entries) {
    void* library = entry->Library == TlsLibrary::tlSsl ? ssl_handle : crypto_handle;
    entry->Address =
        library != nullptr ? platform::SharedLibrarySymbol(library, entry->Name) : nullptr;
  }
}

bool RequiredEntriesBound() {
  const auto& entries = Tls().Entries;
  return std::all_of(entries.begin(), entries.end(),
                     [](const TlsEntry* entry) { return !entry->Required || entry->Bound(); });
}

void CreateLock(std::unique_ptr<platform::TCriticalSection>& lock) {
  if (!lock) lock = std::make_unique<platform::TCriticalSection>();
}

// At program end the libraries must stop before OpenSSL's own exit handler cleans up, so this
// is registered after OpenSSL's first initialisation (exit handlers run in reverse order).
void StopAtExit() {
  StopTlsLibrary();
}

void RegisterExitStopOnce() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    StopActions();  // constructed first, so it outlives the exit handler
    std::atexit(StopAtExit);
  });
}

}  // namespace

TlsEntryTable& Tls() {
  static TlsEntryTable table;
  return table;
}

void* CryptoLibraryHandle() {
  return crypto_handle;
}
void* SslLibraryHandle() {
  return ssl_handle;
}

bool LoadTlsLibraries() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (crypto_handle == nullptr) crypto_handle = OpenLibrary(CryptoLibraryName);
  if (ssl_handle != nullptr) return RequiredEntriesBound();
  ssl_handle = OpenLibrary(SslLibraryName);
  BindEntries();
  return RequiredEntriesBound();
}

void UnloadTlsLibraries() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  for (void** handle : {&ssl_handle, &crypto_handle}) {
    if (*handle != nullptr) platform::CloseSharedLibrary(*handle);
    *handle = nullptr;
  }
}

bool StartTlsLibrary() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (!LoadTlsLibraries()) return false;
  SeedFromScreen();
  // One call stands for both the error strings and the library start of older releases.
  const int started = Tls().OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  RegisterExitStopOnce();
  // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a peer that closed must give a
  // failed write, not a process killed by SIGPIPE.
  platform::IgnoreBrokenPipe();
  CreateLock(status_lock);
  CreateLock(password_lock);
  CreateLock(verify_lock);
  return started > 0;
}

void StopTlsLibrary() {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  if (ssl_handle != nullptr && RequiredEntriesBound()) {
    for (auto action : StopActions())
      action();
  }
  status_lock.reset();
  password_lock.reset();
  verify_lock.reset();
  UnloadTlsLibraries();
}

void AddTlsStopAction(void (*action)()) {
  std::lock_guard<std::recursive_mutex> guard(LoadLock());
  auto& actions = StopActions();
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) actions.push_back(action);
}

void SeedFromScreen() {
  if (Tls().RAND_screen.Bound()) Tls().RAND_screen();
}

int AttachSessionObject(SSL* session, void* object) {
  return Tls().SSL_set_ex_data(session, kSessionObjectSlot, object);
}

void* SessionObjectOf(const SSL* session) {
  return Tls().SSL_get_ex_data(session, kSessionObjectSlot);
}

platform::TCriticalSection* StatusLock() {
  return status_lock.get();
}
platform::TCriticalSection* PasswordLock() {
  return password_lock.get();
}
platform::TCriticalSection* VerifyLock() {
  return verify_lock.get();
}

}  // namespace proxytest
