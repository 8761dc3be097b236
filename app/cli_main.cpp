#include <iostream>
#include <string>
#include <vector>

#include "app/cli_runner.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return proxytest::RunCli(args, std::cin, std::cout, std::cerr);
}
