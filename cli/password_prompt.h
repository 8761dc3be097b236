#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace proxytest {

// The prompt written before the password is read from a terminal.
inline constexpr const char* kPasswordPrompt = "Proxy password: ";

// The password of --password-stdin: the first line of in, without its line end. When
// terminal_fd is a terminal (the one in reads from), the prompt goes to prompt_out first and
// the terminal's echo is off while the line is typed; it is turned back on however the read
// ends, an interrupt included. terminal_fd -1 reads from a pipe or file as it is.
std::string ReadPasswordLine(std::istream& in, std::ostream& prompt_out, int terminal_fd);

}  // namespace proxytest
