#pragma once

#include <string>
#include <string_view>

#include "platform/exception.h"

// Digests, HMAC and random bytes from OpenSSL's libcrypto, loaded by name at run time, for the
// authentication schemes. It is bound on its own, below the message layer, so the schemes never
// reach through the TLS layer for it.
namespace proxytest {

// libcrypto's file name; a setting so that a test can point it at a missing file.
extern std::string DigestLibraryName;  // kCryptoLibraryFile (crypto/library_names.h)

// Raised when libcrypto cannot be loaded or lacks a function the schemes need, or when a
// digest or the random generator fails: "Could not load the crypto library (%s)." with why.
class ECryptoError : public EException {
 public:
  using EException::EException;
};

enum class TDigestKind { dkMD5, dkSHA256 };

// The raw digest of data (16 bytes for MD5, 32 for SHA-256).
std::string Digest(TDigestKind kind, std::string_view data);
// HMAC-MD5 (RFC 2104) of data under key: 16 raw bytes.
std::string HmacMd5(std::string_view key, std::string_view data);
// count bytes from OpenSSL's random generator.
std::string RandomBytes(size_t count);
// Bytes as lower-case hexadecimal.
std::string HexLower(std::string_view bytes);

}  // namespace proxytest
