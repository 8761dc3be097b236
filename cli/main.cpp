#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "cli/binary_output.h"
#include "cli/cli_runner.h"
#include "cli/terminal_echo.h"
#include "platform/broken_pipe.h"

int main(int argc, char* argv[]) {
  // The body is written in large blocks: C stdio's own buffering in between gains nothing.
  std::ios::sync_with_stdio(false);
  proxytest::SetStandardOutputBinary();
  // A reader that goes away (a closed pipe) makes the write fail with EPIPE, which the run
  // reports and exits on with its status, instead of the signal ending the program unseen.
  proxytest::platform::IgnoreBrokenPipe();
  // Messages in the user's language; the library's default, English, is the texts' own.
  proxytest::SetLanguage(proxytest::UserLanguage());
  std::vector<std::string> args(argv + 1, argv + argc);
  const int input_terminal = proxytest::IsTerminal(STDIN_FILENO) ? STDIN_FILENO : -1;
  return proxytest::RunCli(args, std::cin, std::cout, std::cerr, input_terminal);
}
