#include "tests/support/host_system.h"

namespace proxytest::test {

bool RunningUnderWine() {
  return false;
}

}  // namespace proxytest::test
