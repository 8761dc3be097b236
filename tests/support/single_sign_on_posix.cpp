#include "crypto/gssapi_library.h"
#include "tests/support/single_sign_on.h"

namespace proxytest::test {

ScopedNoSingleSignOn::ScopedNoSingleSignOn() : saved_(GssapiLibraryName) {
  GssapiLibraryName = "libproxytest-no-such-gssapi.so.2";
}

ScopedNoSingleSignOn::~ScopedNoSingleSignOn() {
  GssapiLibraryName = saved_;
}

}  // namespace proxytest::test
