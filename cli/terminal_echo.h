#pragma once

namespace proxytest {

// Whether the file descriptor is a terminal the user types into (a console on Windows).
bool IsTerminal(int fd);

// The terminal's echo off while it lives, the line end still shown when Enter is pressed; an
// interrupt (Ctrl+C) or termination request gives the echo back before the program ends.
// termios on POSIX, the console mode (SetConsoleMode) on Windows.
class TEchoOff {
 public:
  explicit TEchoOff(int fd);
  ~TEchoOff();
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;
};

}  // namespace proxytest
