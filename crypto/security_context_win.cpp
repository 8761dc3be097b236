#include "crypto/security_context.h"

#define SECURITY_WIN32
#include <windows.h>
// windows.h first: the security headers build on its types.
#include <secext.h>
#include <sspi.h>

#include "crypto/gssapi_library.h"
#include "crypto/runtime_library.h"
#include "platform/text.h"
#include "platform/utf16_text.h"

// Windows: SSPI from secur32.dll, loaded at run time so that a system without it (or without
// the package) still answers NTLM with the scheme's own NTLMv2, and Negotiate through GSSAPI.
namespace proxytest {

namespace {

inline constexpr bool kRequired = true;

struct TSspiLibrary {
  TRuntimeLibrary Library{""};
  TRuntimeFunction<decltype(::AcquireCredentialsHandleW)> AcquireCredentialsHandleW{
      Library, "AcquireCredentialsHandleW", kRequired};
  TRuntimeFunction<decltype(::InitializeSecurityContextW)> InitializeSecurityContextW{
      Library, "InitializeSecurityContextW", kRequired};
  TRuntimeFunction<decltype(::CompleteAuthToken)> CompleteAuthToken{Library, "CompleteAuthToken",
                                                                    kRequired};
  TRuntimeFunction<decltype(::DeleteSecurityContext)> DeleteSecurityContext{
      Library, "DeleteSecurityContext", kRequired};
  TRuntimeFunction<decltype(::FreeCredentialsHandle)> FreeCredentialsHandle{
      Library, "FreeCredentialsHandle", kRequired};
  TRuntimeFunction<decltype(::FreeContextBuffer)> FreeContextBuffer{Library, "FreeContextBuffer",
                                                                    kRequired};
  TRuntimeFunction<decltype(::QuerySecurityPackageInfoW)> QuerySecurityPackageInfoW{
      Library, "QuerySecurityPackageInfoW", kRequired};
  // Only for naming the logged-on user: the login works without them.
  TRuntimeFunction<decltype(::QueryCredentialsAttributesW)> QueryCredentialsAttributesW{
      Library, "QueryCredentialsAttributesW", !kRequired};
  TRuntimeFunction<decltype(::GetUserNameExW)> GetUserNameExW{Library, "GetUserNameExW",
                                                              !kRequired};
};

TSspiLibrary& Sspi() {
  static TSspiLibrary library;
  return library;
}

// No mutual authentication, no signing or sealing: the token only opens the proxy's door, as
// the GSSAPI side asks.
constexpr ULONG kContextRequest = 0;

const wchar_t* PackageName(TSecurityPackage package) {
  return package == spNtlm ? L"NTLM" : L"Negotiate";
}

const char* PackageText(TSecurityPackage package) {
  return package == spNtlm ? "NTLM" : "Negotiate";
}

// Host names are ASCII; any other byte is taken as Latin-1, as the NTLM scheme takes text.
std::wstring Widened(std::string_view text) {
  std::wstring out;
  for (char c : text)
    out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// The status's meaning, name and number: "the token supplied to the function is invalid
// (SEC_E_INVALID_TOKEN, 0x80090308)". The system's own text where it has one (Wine has none for
// most of these), else the table's.
std::string StatusText(SECURITY_STATUS status) {
  static const struct {
    SECURITY_STATUS Status;
    const char* Name;
    const char* Meaning;
  } kStatuses[] = {
      {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY", "not enough memory"},
      {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE", "the handle is invalid"},
      {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION", "the function is not supported"},
      {SEC_E_TARGET_UNKNOWN, "SEC_E_TARGET_UNKNOWN", "the target is unknown or unreachable"},
      {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR",
       "the Local Security Authority cannot be contacted"},
      {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND", "the security package does not exist"},
      {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN", "the token is invalid"},
      {SEC_E_LOGON_DENIED, "SEC_E_LOGON_DENIED", "the logon attempt failed"},
      {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS",
       "no credentials are available in the security package"},
      {SEC_E_NO_AUTHENTICATING_AUTHORITY, "SEC_E_NO_AUTHENTICATING_AUTHORITY",
       "no authority could be contacted for authentication"},
      {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL", "the target principal name is incorrect"},
      {SEC_E_TIME_SKEW, "SEC_E_TIME_SKEW", "the clocks of this computer and the server differ"},
      {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS",
       "the credentials were not recognised"},
  };
  std::string name;
  std::string meaning;
  for (const auto& entry : kStatuses) {
    if (entry.Status != status) continue;
    name = std::string(entry.Name) + ", ";
    meaning = entry.Meaning;
  }
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text =
      length > 0 ? platform::Trim(platform::Utf8FromUtf16(std::wstring_view(message, length))) : "";
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && text.back() == '.')
    text.pop_back();
  if (!text.empty()) meaning = platform::LowerCase(text.substr(0, 1)) + text.substr(1);
  if (meaning.empty()) meaning = "refused";
  return meaning + " (" + name + "0x" + platform::IntToHex(static_cast<uint32_t>(status), 8) + ")";
}

// A buffer SSPI allocated, given back to it.
struct TContextBufferFree {
  void operator()(void* buffer) const {
    if (Sspi().FreeContextBuffer.Bound()) Sspi().FreeContextBuffer(buffer);
  }
};
template <typename T>
using TContextBuffer = std::unique_ptr<T, TContextBufferFree>;

// secur32 loads, and the package is there: its largest token, 0 when it is not.
ULONG PackageMaxToken(TSecurityPackage package) {
  if (!Sspi().Library.LoadNamed(SspiLibraryName)) return 0;
  PSecPkgInfoW raw = nullptr;
  const SECURITY_STATUS status =
      Sspi().QuerySecurityPackageInfoW(const_cast<wchar_t*>(PackageName(package)), &raw);
  const TContextBuffer<SecPkgInfoW> info(raw);
  return status == SEC_E_OK && info ? info->cbMaxToken : 0;
}

std::string LoggedOnName() {
  if (!Sspi().Library.LoadNamed(SspiLibraryName) || !Sspi().GetUserNameExW.Bound()) return {};
  std::wstring name(256, L'\0');
  ULONG size = static_cast<ULONG>(name.size());
  if (!Sspi().GetUserNameExW(NameSamCompatible, name.data(), &size)) {
    if (GetLastError() != ERROR_MORE_DATA) return {};
    name.assign(size + 1, L'\0');
    if (!Sspi().GetUserNameExW(NameSamCompatible, name.data(), &size)) return {};
  }
  return platform::Utf8FromUtf16(std::wstring_view(name.data(), size));
}

}  // namespace

struct TSecurityContext::TState {
  // Bound unless a test pointed SspiLibraryName elsewhere meanwhile, which lets secur32 go.
  ~TState() {
    if (has_context && Sspi().DeleteSecurityContext.Bound()) {
      Sspi().DeleteSecurityContext(&context);
    }
    if (has_credentials && Sspi().FreeCredentialsHandle.Bound()) {
      Sspi().FreeCredentialsHandle(&credentials);
    }
  }

  // Set instead of the rest when SSPI is missing and Negotiate falls back to GSSAPI.
  std::unique_ptr<TGssapiContext> gssapi;
  TSecurityPackage package = spNtlm;
  std::wstring target;
  ULONG max_token = 0;
  CredHandle credentials{};
  bool has_credentials = false;
  CtxtHandle context{};
  bool has_context = false;
  bool complete = false;
  std::string logged_on_user;
};

TSecurityContext::TSecurityContext(TSecurityPackage package, std::string_view host,
                                   const TSecurityIdentity* identity)
    : state_(std::make_unique<TState>()) {
  TState& state = *state_;
  state.package = package;
  state.max_token = PackageMaxToken(package);
  if (state.max_token == 0) {
    if (package == spNegotiate) {
      state.gssapi = std::make_unique<TGssapiContext>("HTTP@" + std::string(host));
      return;
    }
    throw ESecurityContextError("NTLM is not provided by this system (SSPI).",
                                static_cast<uint32_t>(SEC_E_SECPKG_NOT_FOUND));
  }
  // The service principal's form, "HTTP/host": Kerberos looks the proxy up by it.
  state.target = L"HTTP/" + Widened(host);
  SEC_WINNT_AUTH_IDENTITY_W typed{};
  if (identity != nullptr) {
    auto field = [](const std::u16string& text) {
      return reinterpret_cast<unsigned short*>(const_cast<char16_t*>(text.data()));
    };
    typed.User = field(identity->User);
    typed.UserLength = static_cast<unsigned long>(identity->User.size());
    typed.Domain = field(identity->Domain);
    typed.DomainLength = static_cast<unsigned long>(identity->Domain.size());
    typed.Password = field(identity->Password);
    typed.PasswordLength = static_cast<unsigned long>(identity->Password.size());
    typed.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  }
  TimeStamp expiry{};
  // No identity: the package takes the logged-on user's own credentials.
  const SECURITY_STATUS status = Sspi().AcquireCredentialsHandleW(
      nullptr, const_cast<wchar_t*>(PackageName(package)), SECPKG_CRED_OUTBOUND, nullptr,
      identity != nullptr ? &typed : nullptr, nullptr, nullptr, &state.credentials, &expiry);
  if (status != SEC_E_OK) {
    throw ESecurityContextError(std::string("SSPI gives no ") + PackageText(package) +
                                    " credentials: " + StatusText(status) + ".",
                                static_cast<uint32_t>(status));
  }
  state.has_credentials = true;
  if (identity == nullptr) {
    SecPkgCredentials_NamesW names{};
    if (Sspi().QueryCredentialsAttributesW.Bound() &&
        Sspi().QueryCredentialsAttributesW(&state.credentials, SECPKG_CRED_ATTR_NAMES, &names) ==
            SEC_E_OK) {
      const TContextBuffer<wchar_t> name(names.sUserName);
      if (name) state.logged_on_user = platform::Utf8FromUtf16(name.get());
    }
    if (state.logged_on_user.empty()) state.logged_on_user = LoggedOnName();
  }
}

TSecurityContext::~TSecurityContext() = default;

std::string TSecurityContext::Step(std::string_view server_token) {
  TState& state = *state_;
  if (state.gssapi) return state.gssapi->Step(server_token);
  std::string input(server_token);
  SecBuffer in_buffer{static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()};
  SecBufferDesc in{SECBUFFER_VERSION, 1, &in_buffer};
  std::string output(state.max_token, '\0');
  SecBuffer out_buffer{state.max_token, SECBUFFER_TOKEN, output.data()};
  SecBufferDesc out{SECBUFFER_VERSION, 1, &out_buffer};
  ULONG attributes = 0;
  TimeStamp expiry{};
  SECURITY_STATUS status = Sspi().InitializeSecurityContextW(
      &state.credentials, state.has_context ? &state.context : nullptr, state.target.data(),
      kContextRequest, 0, SECURITY_NATIVE_DREP, input.empty() ? nullptr : &in, 0, &state.context,
      &out, &attributes, &expiry);
  // A first call that fails makes no context; a later one leaves it to be deleted.
  if (status >= 0) state.has_context = true;
  if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
    const SECURITY_STATUS completed = Sspi().CompleteAuthToken(&state.context, &out);
    if (completed < 0) status = completed;
  }
  if (status < 0) {
    const std::string who =
        state.logged_on_user.empty() ? "" : " as the logged-on user " + state.logged_on_user;
    throw ESecurityContextError(std::string("SSPI could not answer ") + PackageText(state.package) +
                                    who + ": " + StatusText(status) + ".",
                                static_cast<uint32_t>(status));
  }
  state.complete = status == SEC_E_OK || status == SEC_I_COMPLETE_NEEDED;
  output.resize(out_buffer.cbBuffer);
  return output;
}

bool TSecurityContext::Complete() const {
  return state_->gssapi ? state_->gssapi->Complete() : state_->complete;
}

const std::string& TSecurityContext::LoggedOnUser() const {
  return state_->logged_on_user;
}

bool TSecurityContext::Provided(TSecurityPackage package) {
  // Without SSPI, Negotiate is still Kerberos through GSSAPI, if it is installed.
  return package == spNegotiate || PackageMaxToken(package) != 0;
}

bool TSecurityContext::SignsOnAsLoggedOnUser(TSecurityPackage package) {
  return PackageMaxToken(package) != 0;
}

std::string TSecurityContext::UnavailableReason(TSecurityPackage package) {
  if (PackageMaxToken(package) != 0 || package == spNtlm) return {};
  return GssapiUnavailableReason();
}

std::string TSecurityContext::LoggedOnUserName() {
  return PackageMaxToken(spNtlm) != 0 || PackageMaxToken(spNegotiate) != 0 ? LoggedOnName()
                                                                           : std::string();
}

}  // namespace proxytest
