#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "cli/binary_output.h"

namespace proxytest {

void SetStandardOutputBinary() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace proxytest
