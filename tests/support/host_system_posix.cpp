#include "tests/support/host_system.h"

#include <unistd.h>

namespace proxytest::test {

bool BuiltForWindows() {
  return false;
}

bool RunningUnderWine() {
  return false;
}

bool ServersRunAsRoot() {
  return geteuid() == 0;
}

}  // namespace proxytest::test
