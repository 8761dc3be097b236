#include "crypto/security_context.h"
#include "tests/support/single_sign_on.h"

namespace proxytest::test {

ScopedNoSingleSignOn::ScopedNoSingleSignOn() : saved_(SspiLibraryName) {
  SspiLibraryName = "proxytest-no-such-secur32.dll";
}

ScopedNoSingleSignOn::~ScopedNoSingleSignOn() {
  SspiLibraryName = saved_;
}

}  // namespace proxytest::test
