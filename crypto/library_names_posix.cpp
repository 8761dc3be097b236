#include "crypto/library_names.h"

namespace proxytest {

const char* const kCryptoLibraryFile = "libcrypto.so.3";
const char* const kSslLibraryFile = "libssl.so.3";
const char* const kGssapiLibraryFile = "libgssapi_krb5.so.2";

}  // namespace proxytest
