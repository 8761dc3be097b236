#include "crypto/library_names.h"

namespace proxytest {

#ifdef _WIN64
const char* const kCryptoLibraryFile = "libcrypto-3-x64.dll";
const char* const kSslLibraryFile = "libssl-3-x64.dll";
const char* const kGssapiLibraryFile = "gssapi64.dll";
#else
const char* const kCryptoLibraryFile = "libcrypto-3.dll";
const char* const kSslLibraryFile = "libssl-3.dll";
const char* const kGssapiLibraryFile = "gssapi32.dll";
#endif

}  // namespace proxytest
