#include <windows.h>

#include "tests/support/host_system.h"

#include "tests/support/child_process.h"

namespace proxytest::test {

bool BuiltForWindows() {
  return true;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The servers are Unix processes of Wine's user: its id, asked once.
bool ServersRunAsRoot() {
  static const bool root = RunChecked({"/usr/bin/id", "-u"}) == "0\n";
  return root;
}

}  // namespace proxytest::test
