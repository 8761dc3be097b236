#include "cli/binary_output.h"

namespace proxytest {

void SetStandardOutputBinary() {}

}  // namespace proxytest
