#pragma once

// The default file names of the libraries loaded at run time, per platform; each stays a
// setting of its binding (DigestLibraryName, CryptoLibraryName, SslLibraryName,
// GssapiLibraryName), so a test can point it at a missing file.
namespace proxytest {

// OpenSSL 3: libcrypto.so.3 and libssl.so.3 on Linux; on Windows the DLLs shipped beside the
// executable, libcrypto-3-x64.dll and libssl-3-x64.dll (libcrypto-3.dll, libssl-3.dll on
// 32-bit Windows).
extern const char* const kCryptoLibraryFile;
extern const char* const kSslLibraryFile;
// GSSAPI: MIT Kerberos's libgssapi_krb5.so.2; gssapi64.dll or gssapi32.dll of MIT Kerberos for
// Windows.
extern const char* const kGssapiLibraryFile;

}  // namespace proxytest
