#include <cerrno>

#include "tests/support/socket_failure.h"

namespace proxytest::test {

void SetSocketFailure(int errno_value) {
  errno = errno_value;
}

}  // namespace proxytest::test
