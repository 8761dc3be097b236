#include "crypto/crypto_library.h"

#include <cstddef>

#include "crypto/library_names.h"
#include "crypto/runtime_library.h"

namespace proxytest {

std::string DigestLibraryName = kCryptoLibraryFile;

namespace {

// Opaque libcrypto types; only pointers to them cross the binding.
struct EVP_MD;
struct ENGINE;

inline constexpr bool kRequired = true;

struct TDigestLibrary {
  TRuntimeLibrary Library{""};
  TRuntimeFunction<const EVP_MD*(const char*)> EVP_get_digestbyname{Library, "EVP_get_digestbyname",
                                                                    kRequired};
  TRuntimeFunction<int(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*)>
      EVP_Digest{Library, "EVP_Digest", kRequired};
  TRuntimeFunction<unsigned char*(const EVP_MD*, const void*, int, const unsigned char*, size_t,
                                  unsigned char*, unsigned int*)>
      HMAC{Library, "HMAC", kRequired};
  TRuntimeFunction<int(unsigned char*, int)> RAND_bytes{Library, "RAND_bytes", kRequired};
};

TDigestLibrary& Crypto() {
  static TDigestLibrary library;
  return library;
}

constexpr unsigned kMaxDigestSize = 64;

void RequireDigestLibrary() {
  Crypto().Library.LoadOrThrow<ECryptoError>(DigestLibraryName,
                                             "Could not load the crypto library (%s).");
}

const EVP_MD* DigestOf(TDigestKind kind) {
  RequireDigestLibrary();
  const char* name = kind == TDigestKind::dkMD5 ? "MD5" : "SHA256";
  const EVP_MD* md = Crypto().EVP_get_digestbyname(name);
  if (md == nullptr) throw ECryptoError(std::string("The crypto library offers no ") + name + ".");
  return md;
}

}  // namespace

std::string Digest(TDigestKind kind, std::string_view data) {
  const EVP_MD* md = DigestOf(kind);
  unsigned char out[kMaxDigestSize];
  unsigned int size = 0;
  if (Crypto().EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) {
    throw ECryptoError("The crypto library failed to compute a digest.");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string HmacMd5(std::string_view key, std::string_view data) {
  const EVP_MD* md = DigestOf(TDigestKind::dkMD5);
  unsigned char out[kMaxDigestSize];
  unsigned int size = 0;
  if (Crypto().HMAC(md, key.data(), static_cast<int>(key.size()),
                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
                    &size) == nullptr) {
    throw ECryptoError("The crypto library failed to compute an HMAC.");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string RandomBytes(size_t count) {
  RequireDigestLibrary();
  std::string out(count, '\0');
  if (count > 0 && Crypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                                       static_cast<int>(count)) != 1) {
    throw ECryptoError("The crypto library's random generator failed.");
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

}  // namespace proxytest
