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

std::string PasswordPromptFor(const std::string& user, const std::string& proxy) {
  return "Password for " + user + " at " + proxy + ": ";
}

std::string NoPasswordSourceText(const std::string& user) {
  return "--user " + user +
         " needs a password and there is no terminal to ask for it on: give --password-env "
         "VAR or --password-stdin";
}

std::string ReadPasswordLine(std::istream& in, std::ostream& prompt_out, int terminal_fd,
                             const std::string& prompt) {
  if (terminal_fd < 0 || !IsTerminal(terminal_fd)) return FirstLine(in);
  // Echo off first: turning it off flushes what was typed ahead, so the prompt must come
  // after it, or a line typed as soon as the prompt shows may be thrown away.
  TEchoOff quiet(terminal_fd);
  prompt_out << prompt << std::flush;
  return FirstLine(in);
}

}  // namespace proxytest
