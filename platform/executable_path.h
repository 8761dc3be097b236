#pragma once

#include <string>

namespace proxytest::platform {

// The folder of the running program's executable, without a trailing separator; empty when the
// system does not tell.
std::string ExecutableDirectory();

}  // namespace proxytest::platform
