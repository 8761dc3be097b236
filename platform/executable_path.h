#pragma once

#include <string>

namespace proxytest::platform {

// The folder of the running program's executable, without a trailing separator; empty when the
// system does not tell.
std::string ExecutableDirectory();

// The separator of a path's folders as the system writes them: "/" on POSIX, "\\" on Windows.
extern const char kPathDelimiter[];

}  // namespace proxytest::platform
