#include "crypto/gssapi_library.h"

#include "crypto/library_names.h"
#include "crypto/runtime_library.h"

namespace proxytest {

std::string GssapiLibraryName = kGssapiLibraryFile;

namespace {

// The C binding's types and constants (RFC 2744, section 3); only pointers and these plain
// structures cross the binding.
using OM_uint32 = uint32_t;
struct gss_OID_desc {
  OM_uint32 length;
  void* elements;
};
using gss_OID = gss_OID_desc*;
struct gss_OID_set_desc {
  size_t count;
  gss_OID elements;
};
using gss_OID_set = gss_OID_set_desc*;
struct gss_buffer_desc {
  size_t length;
  void* value;
};
using gss_buffer_t = gss_buffer_desc*;
using gss_name_t = struct gss_name_struct*;
using gss_ctx_id_t = struct gss_ctx_id_struct*;
using gss_cred_id_t = struct gss_cred_id_struct*;
using gss_channel_bindings_t = struct gss_channel_bindings_struct*;

constexpr OM_uint32 GSS_S_COMPLETE = 0;
constexpr OM_uint32 kGssErrorMask = (0377u << 24) | (0377u << 16);
constexpr OM_uint32 GSS_C_INDEFINITE = 0xffffffffu;
constexpr int GSS_C_INITIATE = 1;
constexpr int GSS_C_GSS_CODE = 1;
constexpr int GSS_C_MECH_CODE = 2;
// No mutual authentication is asked: a proxy's 200 carries no token to check.
constexpr OM_uint32 kRequestFlags = 0;

// 1.2.840.113554.1.2.1.4, the host-based service name form "service@host".
unsigned char kHostBasedServiceOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
// 1.3.6.1.5.5.2, SPNEGO.
unsigned char kSpnegoOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
gss_OID_desc kHostBasedService{sizeof kHostBasedServiceOid, kHostBasedServiceOid};
gss_OID_desc kSpnego{sizeof kSpnegoOid, kSpnegoOid};
gss_OID_set_desc kSpnegoSet{1, &kSpnego};

inline constexpr bool kRequired = true;

struct TGssapiLibrary {
  TRuntimeLibrary Library{""};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*)> gss_import_name{
      Library, "gss_import_name", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID,
                             OM_uint32, OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID*,
                             gss_buffer_t, OM_uint32*, OM_uint32*)>
      gss_init_sec_context{Library, "gss_init_sec_context", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_ctx_id_t*, gss_buffer_t)> gss_delete_sec_context{
      Library, "gss_delete_sec_context", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_name_t*)> gss_release_name{Library, "gss_release_name",
                                                                        kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_buffer_t)> gss_release_buffer{
      Library, "gss_release_buffer", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t)>
      gss_display_status{Library, "gss_display_status", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, int, gss_cred_id_t*,
                             gss_OID_set*, OM_uint32*)>
      gss_acquire_cred{Library, "gss_acquire_cred", kRequired};
  TRuntimeFunction<OM_uint32(OM_uint32*, gss_cred_id_t*)> gss_release_cred{
      Library, "gss_release_cred", kRequired};
};

TGssapiLibrary& Gss() {
  static TGssapiLibrary library;
  return library;
}

void RequireGssapi() {
  Gss().Library.LoadOrThrow<EGssapiError>(GssapiLibraryName,
                                          "Kerberos (GSSAPI) is not available: %s.");
}

// GSSAPI's own texts for a status pair, "major; minor".
std::string StatusText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  auto append = [&](OM_uint32 code, int type) {
    OM_uint32 context = 0;
    do {
      OM_uint32 ignored = 0;
      gss_buffer_desc message{0, nullptr};
      if (Gss().gss_display_status(&ignored, code, type, nullptr, &context, &message) != 0) break;
      if (!text.empty()) text += "; ";
      // MIT's length may count the terminating NUL, which must not end up inside the text.
      std::string_view part(static_cast<const char*>(message.value), message.length);
      while (!part.empty() && part.back() == '\0')
        part.remove_suffix(1);
      text.append(part);
      Gss().gss_release_buffer(&ignored, &message);
    } while (context != 0);
  };
  append(major, GSS_C_GSS_CODE);
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return text;
}

}  // namespace

struct TGssapiContext::TState {
  gss_name_t target = nullptr;
  gss_ctx_id_t context = nullptr;
};

TGssapiContext::TGssapiContext(std::string_view service_at_host)
    : state_(std::make_unique<TState>()) {
  RequireGssapi();
  std::string name(service_at_host);
  gss_buffer_desc buffer{name.size(), name.data()};
  OM_uint32 minor = 0;
  const OM_uint32 major =
      Gss().gss_import_name(&minor, &buffer, &kHostBasedService, &state_->target);
  if (major & kGssErrorMask) {
    throw EGssapiError("Kerberos does not accept the service name " + name + ": " +
                       StatusText(major, minor) + ".");
  }
}

TGssapiContext::~TGssapiContext() {
  OM_uint32 minor = 0;
  if (state_->context != nullptr) Gss().gss_delete_sec_context(&minor, &state_->context, nullptr);
  if (state_->target != nullptr) Gss().gss_release_name(&minor, &state_->target);
}

std::string TGssapiContext::Step(std::string_view server_token) {
  std::string input(server_token);
  gss_buffer_desc in{input.size(), input.data()};
  gss_buffer_desc out{0, nullptr};
  OM_uint32 minor = 0;
  const OM_uint32 major = Gss().gss_init_sec_context(
      &minor, nullptr, &state_->context, state_->target, &kSpnego, kRequestFlags, 0, nullptr,
      input.empty() ? nullptr : &in, nullptr, &out, nullptr, nullptr);
  std::string token;
  if (out.value != nullptr) {
    token.assign(static_cast<const char*>(out.value), out.length);
    OM_uint32 ignored = 0;
    Gss().gss_release_buffer(&ignored, &out);
  }
  if (major & kGssErrorMask) {
    throw EGssapiError("Kerberos could not make a Negotiate token: " + StatusText(major, minor) +
                       ".");
  }
  complete_ = major == GSS_S_COMPLETE;
  return token;
}

std::string GssapiUnavailableReason() {
  try {
    RequireGssapi();
  } catch (const EGssapiError& error) {
    return error.Message();
  }
  OM_uint32 minor = 0;
  gss_cred_id_t cred = nullptr;
  const OM_uint32 major = Gss().gss_acquire_cred(&minor, nullptr, GSS_C_INDEFINITE, &kSpnegoSet,
                                                 GSS_C_INITIATE, &cred, nullptr, nullptr);
  if (cred != nullptr) {
    OM_uint32 ignored = 0;
    Gss().gss_release_cred(&ignored, &cred);
  }
  if (major & kGssErrorMask) {
    return "no Kerberos ticket (" + StatusText(major, minor) + ")";
  }
  return {};
}

}  // namespace proxytest
