#include "cli/password_prompt.h"

#include "cli/terminal_echo.h"

namespace proxytest {

namespace {

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string ReadPasswordLine(std::istream& in, std::ostream& prompt_out, int terminal_fd) {
  if (terminal_fd < 0 || !IsTerminal(terminal_fd)) return FirstLine(in);
  // Echo off first: turning it off flushes what was typed ahead, so the prompt must come
  // after it, or a line typed as soon as the prompt shows may be thrown away.
  TEchoOff quiet(terminal_fd);
  prompt_out << kPasswordPrompt << std::flush;
  return FirstLine(in);
}

}  // namespace proxytest
