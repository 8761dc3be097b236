#include <dirent.h>

#include "tests/support/open_handles.h"

namespace proxytest::test {

int OpenHandleCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count - 1;  // the directory stream itself
}

}  // namespace proxytest::test
