#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "app/failure_class.h"  // the exit statuses

namespace proxytest {

// The command-line twin: one click of the window's button per run, on the same client stack.
// The reply body streams to out (or the -o file) as it arrives; status 0 only for a 2xx reply.
// A failure, also one after part of the body was written, prints "Error: " and the window's
// error text on one line to err and exits with the status of its class; a bad command line
// prints the usage to err (status 2). With -v the trace goes to err as it happens. Settings
// that cannot be used print "proxytest-cli: " and the message naming file and line to err
// (status 78). --print-settings writes the settings in use to out instead of sending. args are
// the arguments after the program name; input_terminal is the descriptor `in` reads from when
// it is a terminal (the password is then asked for with echo off), -1 otherwise.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, int input_terminal = -1);

}  // namespace proxytest
