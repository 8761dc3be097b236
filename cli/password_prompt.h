#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace proxytest {

// The prompt of --password-stdin, written before the password is read from a terminal.
inline constexpr const char* kPasswordPrompt = "Proxy password: ";

// The prompt for the password of a --user the settings hold none for: the user and the proxy
// it is for, as "Password for vek at proxy.example:3128: ".
std::string PasswordPromptFor(const std::string& user, const std::string& proxy);

// The message when that password is needed and there is no terminal to ask on.
std::string NoPasswordSourceText(const std::string& user);

// A password line: the first line of in, without its line end. When terminal_fd is a terminal
// (the one in reads from), the prompt goes to prompt_out first and the terminal's echo is off
// while the line is typed; it is turned back on however the read ends, an interrupt included.
// terminal_fd -1 reads from a pipe or file as it is.
std::string ReadPasswordLine(std::istream& in, std::ostream& prompt_out, int terminal_fd,
                             const std::string& prompt = kPasswordPrompt);

}  // namespace proxytest
