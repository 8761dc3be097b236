#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace proxytest {

// Exit statuses of proxytest-cli.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// EX_CONFIG of sysexits.h: the settings file is missing, unreadable or has a fault.
inline constexpr int kExitSettings = 78;

// The command-line twin: one click of the window's button per run, on the same client stack.
// The reply body goes to out (status 0); a failure prints "Error: " and the window's error
// text to err (status 1); a bad command line prints the usage to err (status 2). With -v the
// trace goes to err as it happens. Settings that cannot be used print "proxytest-cli: " and
// the message naming file and line to err (status 78). --print-settings writes the settings
// in use to out instead of sending. args are the arguments after the program name.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace proxytest
