#pragma once

#include <string>
#include <string_view>

namespace proxytest {

// MD4 (RFC 1320): 16 raw bytes. NTLM's password hash needs it; OpenSSL 3 keeps MD4 in its
// legacy provider, which a system may not ship and whose loading would change libcrypto's
// process-wide providers under the TLS layer, so the few lines are written here.
std::string Md4(std::string_view data);

}  // namespace proxytest
