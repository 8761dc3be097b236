#include <windows.h>

#include "tests/support/open_handles.h"

namespace proxytest::test {

// GetProcessHandleCount counts every handle, sockets among them. Wine 8 does not implement the
// count and reports 0 handles throughout, so under Wine a comparison sees no leak; Windows
// counts them.
int OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

}  // namespace proxytest::test
