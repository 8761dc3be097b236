#pragma once

// A write to a pipe or socket whose reader has gone must fail as a call, not end the process.
// On POSIX that is SIGPIPE's default action, set here to ignore (a disposition the program
// was given is left alone); Windows has no such signal, so there it does nothing.
namespace proxytest::platform {

void IgnoreBrokenPipe();

}  // namespace proxytest::platform
